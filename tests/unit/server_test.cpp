#include <gtest/gtest.h>

#include <winsock2.h>

#include "ftp/server.h"
#include "loopback.h"
#include "settings/settings.h"

TEST(BindAndListen, ListenerTakesThePortExclusively) {
  loopback::Socket s = loopback::TcpSocket();
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(BindAndListen(s, 0), 0);

  int exclusive = 0, reuse = 1;
  int len = sizeof exclusive;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive), &len), 0);
  len = sizeof reuse;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), &len), 0);
  EXPECT_NE(exclusive, 0);
  // With SO_REUSEADDR a second listener of the same user could share the port on Windows.
  EXPECT_EQ(reuse, 0);
}

TEST(ServiceAccount, ASessionsCopySurvivesTheNextStart) {
  PublishServiceAccount({L"C:\\cam", L"admin", L"one"});
  std::shared_ptr<const ServiceAccount> held = CurrentServiceAccount();
  PublishServiceAccount({L"D:\\image\\新", L"user2", L"two"});

  EXPECT_EQ(held->Root, L"C:\\cam");
  EXPECT_EQ(held->Pass, L"one");
  std::shared_ptr<const ServiceAccount> now = CurrentServiceAccount();
  EXPECT_EQ(now->Root, L"D:\\image\\新");
  EXPECT_EQ(now->User, L"user2");
  EXPECT_EQ(now->Pass, L"two");
}

TEST(StartChecks, PortTextIsOneTo65535InItsFirst31Characters) {
  const struct {
    const wchar_t* text;
    int port;
  } cases[] = {
      {L"21", 21},        {L"1", 1},          {L"65535", 65535}, {L"0", 0},     {L"65536", 0},
      {L"-21", 0},        {L"", 0},           {L"abc", 0},       {L" 2121", 2121}, {L"2121abc", 2121},
      {L"99999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckedPort(c.text), c.port) << c.text;
  // Only the first 31 characters count: a digit after them is not read.
  EXPECT_EQ(CheckedPort(std::wstring(30, L' ') + L"7"), 7);
  EXPECT_EQ(CheckedPort(std::wstring(31, L' ') + L"7"), 0);
}

TEST(StartChecks, StoredRootPathCutsTrailingSeparatorsButNotADriveRoot) {
  const struct {
    const wchar_t* typed;
    const wchar_t* stored;
  } cases[] = {
      {L"D:\\image\\", L"D:\\image"}, {L"D:\\image//\\", L"D:\\image"}, {L"D:\\", L"D:\\"},
      {L"D:/", L"D:/"},               {L"D:\\image", L"D:\\image"},     {L"\\\\nas\\cam\\", L"\\\\nas\\cam"},
  };
  for (const auto& c : cases) EXPECT_EQ(StoredRootPath(c.typed), c.stored) << c.typed;
}

// The window learns of a refused start from the outcome; nothing is stored beyond the port.
TEST(StartChecks, ARefusedStartReportsWhyAndReportsNoStatus) {
  static int reports = 0;
  SetServerStatusHook([](bool) { ++reports; });
  AppSettingsRecord saved = AppSettings;
  AppSettings.Path = L"before";
  EXPECT_EQ(StartServer({L"70000", L"C:\\x", L"u", L"p"}), StartOutcome::BadPort);
  EXPECT_EQ(StartServer({L"2121", L"", L"u", L"p"}), StartOutcome::NoPath);
  EXPECT_EQ(AppSettings.Port, 2121);
  EXPECT_EQ(AppSettings.Path, L"before");
  EXPECT_EQ(reports, 0);
  SetServerStatusHook(nullptr);
  AppSettings = saved;
}
