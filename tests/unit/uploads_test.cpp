// The registry of open upload files: a takeover ends a receive that is waiting for a
// silent client, and touches only uploads still registered.
#include "ftp/uploads.h"

#include <gtest/gtest.h>

#include <future>

#include "loopback.h"

using loopback::Connection;

TEST(UploadRegistry, TakeOverEndsAWaitingReceiveOfTheSameFileOnly) {
  Connection stuck;
  UploadClaim claim(L"C:\\Root\\Cam1\\a.jpg", stuck.accepted);
  // The client sends nothing: without the takeover this receive would wait for ever.
  std::future<int> got = std::async(std::launch::async, [&] {
    char byte = 0;
    return recv(stuck.accepted, &byte, 1, 0);
  });
  EXPECT_EQ(got.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(TakeOverUpload(L"C:\\Root\\Cam1\\b.jpg"));
  EXPECT_FALSE(claim.TakenOver());

  EXPECT_TRUE(TakeOverUpload(L"c:\\root\\CAM1\\A.JPG"));
  ASSERT_EQ(got.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_LE(got.get(), 0);
  EXPECT_TRUE(claim.TakenOver());

  claim.End();
  EXPECT_FALSE(TakeOverUpload(L"C:\\Root\\Cam1\\a.jpg"));
}

TEST(UploadRegistry, OpenUploadFileReportsWhetherItCreatedTheFile) {
  wchar_t dir[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
  std::wstring path = std::wstring(dir) + L"tavix_uploads_test.bin";
  DeleteFileW(path.c_str());
  bool created = false;
  {
    FileHandle file = OpenUploadFile(path, &created);
    ASSERT_TRUE(file.valid());
    EXPECT_TRUE(created);
    // Held by an upload nobody registered (another program's): refused at once.
    ULONGLONG began = GetTickCount64();
    FileHandle second = OpenUploadFile(path, &created);
    EXPECT_FALSE(second.valid());
    EXPECT_FALSE(created);
    EXPECT_LT(GetTickCount64() - began, TakeOverWaitMs / 2);
  }
  FileHandle again = OpenUploadFile(path, &created);
  EXPECT_TRUE(again.valid());
  EXPECT_FALSE(created);
  again.reset();
  DeleteFileW(path.c_str());
}
