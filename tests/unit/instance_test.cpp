#include <gtest/gtest.h>

#include <string>

#include "app/instance.h"

TEST(InstanceObjectName, SameForTheSameExeWhateverItsSpelling) {
  const std::wstring base = InstanceObjectName(L"C:\\Program Files\\Tavix\\Tavix.exe");
  EXPECT_EQ(base.rfind(L"Local\\Tavix_Instance_", 0), 0u) << base;
  // A kernel object name may hold no further backslash and must stay well inside MAX_PATH.
  EXPECT_EQ(base.find(L'\\', 6), std::wstring::npos) << base;
  EXPECT_LT(base.size(), 64u);
  for (const wchar_t* same : {L"c:\\program files\\tavix\\TAVIX.EXE", L"C:/Program Files/Tavix/Tavix.exe"})
    EXPECT_EQ(InstanceObjectName(same), base) << same;
  for (const wchar_t* other : {L"D:\\Program Files\\Tavix\\Tavix.exe", L"C:\\Program Files\\Tavix2\\Tavix.exe",
                               L"C:\\Program Files\\Tavix\\Tavix.exe ", L"C:\\Program Files\\Tavix\\Tavix.ex"})
    EXPECT_NE(InstanceObjectName(other), base) << other;
  // Letters beyond ASCII fold too; Chinese has no case and stays apart from its neighbours.
  EXPECT_EQ(InstanceObjectName(L"D:\\ÄRGER\\Tavix.exe"), InstanceObjectName(L"d:\\ärger\\tavix.exe"));
  EXPECT_NE(InstanceObjectName(L"D:\\图像\\Tavix.exe"), InstanceObjectName(L"D:\\图片\\Tavix.exe"));
}
