#include <gtest/gtest.h>

#include <winsock2.h>

#include "ftp/server.h"

TEST(BindAndListen, ListenerTakesThePortExclusively) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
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
  closesocket(s);
  WSACleanup();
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
