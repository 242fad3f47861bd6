#include <gtest/gtest.h>

#include <winsock2.h>

#include <string>
#include <thread>

#include "ftp/dataconn.h"
#include "ftp/transfer.h"

namespace {

SOCKET Connect(unsigned short port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

unsigned short LocalPort(SOCKET s) {
  sockaddr_in a{};
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Paths that open but fail on read or write: the faults a real disk rarely shows on demand.
// Wine maps Z: to the Linux root.
const wchar_t kUnreadable[] = L"Z:\\proc\\self\\mem";  // read at offset 0: EIO
const wchar_t kFullDevice[] = L"Z:\\dev\\full";        // every write: ENOSPC

// A control connection and a passive data connection already waiting in the backlog.
class TransferFault : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    listen(listener, 1);
    control_ = Connect(LocalPort(listener));
    session_.Socket = accept(listener, nullptr, nullptr);
    closesocket(listener);
    strcpy_s(session_.PeerIp, "127.0.0.1");

    std::wstring reply;
    ASSERT_TRUE(OpenPassiveListener(session_, true, &reply));
    data_ = Connect(LocalPort(session_.PasvSocket.get()));
    ASSERT_NE(data_, INVALID_SOCKET);
  }
  void TearDown() override {
    ClosePassiveListener(session_);
    closesocket(session_.Socket);
    closesocket(control_);
    closesocket(data_);
    WSACleanup();
  }

  std::string Replies() {
    shutdown(session_.Socket, SD_SEND);
    std::string all;
    char buf[512];
    int n;
    while ((n = recv(control_, buf, sizeof buf, 0)) > 0) all.append(buf, n);
    return all;
  }

  FtpSession session_;
  SOCKET control_ = INVALID_SOCKET;
  SOCKET data_ = INVALID_SOCKET;
};

}  // namespace

TEST_F(TransferFault, ReadFailureIsNotAnsweredAsComplete) {
  if (GetFileAttributesW(kUnreadable) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "not under Wine on Linux";
  RetrieveFile(session_, kUnreadable);
  EXPECT_EQ(Replies(), "150 Opening data connection.\r\n451 Transfer aborted: local error.\r\n");
  char c;
  EXPECT_EQ(recv(data_, &c, 1, 0), 0);
}

TEST_F(TransferFault, WriteFailureTellsAFullDiskFromOtherErrors) {
  struct Case {
    const wchar_t* path;
    const char* reply;
  } cases[] = {
      {kFullDevice, "452 Insufficient storage space.\r\n"},
      {kUnreadable, "451 Transfer aborted: local error.\r\n"},
  };
  if (GetFileAttributesW(kUnreadable) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "not under Wine on Linux";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    if (data_ == INVALID_SOCKET) data_ = Connect(LocalPort(session_.PasvSocket.get()));
    std::thread client([this] {
      std::string block(200000, 'x');
      send(data_, block.data(), static_cast<int>(block.size()), 0);
      shutdown(data_, SD_SEND);
    });
    StoreFile(session_, c.path, true);
    client.join();
    closesocket(data_);
    data_ = INVALID_SOCKET;

    std::string got;
    char ch;
    while (got.size() < 200 && recv(control_, &ch, 1, 0) == 1) {
      got += ch;
      if (ch == '\n' && got.size() > 32) break;
    }
    EXPECT_EQ(got, std::string("150 Opening data connection.\r\n") + c.reply);
  }
}
