#include <gtest/gtest.h>

#include <winsock2.h>

#include <string>
#include <thread>

#include "ftp/dataconn.h"
#include "ftp/transfer.h"
#include "loopback.h"

namespace {

// Paths that open but fail on read or write: the faults a real disk rarely shows on demand.
// Wine maps Z: to the Linux root.
const wchar_t kUnreadable[] = L"Z:\\proc\\self\\mem";  // read at offset 0: EIO
const wchar_t kFullDevice[] = L"Z:\\dev\\full";        // every write: ENOSPC

// A control connection and a passive data connection already waiting in the backlog.
class TransferFault : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring reply;
    ASSERT_TRUE(OpenPassiveListener(control_.session, true, &reply));
    ConnectData();
  }
  void ConnectData() {
    data_ = loopback::Connect(loopback::LocalPort(control_.session.Data.PasvSocket.get()));
    ASSERT_NE(data_, INVALID_SOCKET);
  }

  loopback::ControlSession control_;
  loopback::Socket data_;
};

}  // namespace

TEST_F(TransferFault, ReadFailureIsNotAnsweredAsComplete) {
  if (GetFileAttributesW(kUnreadable) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "not under Wine on Linux";
  RetrieveFile(control_.session, kUnreadable);
  EXPECT_EQ(control_.AllReplies(), "150 Opening data connection.\r\n451 Transfer aborted: local error.\r\n");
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
    if (data_ == INVALID_SOCKET) ConnectData();
    std::thread client([this] {
      std::string block(200000, 'x');
      send(data_, block.data(), static_cast<int>(block.size()), 0);
      shutdown(data_, SD_SEND);
    });
    StoreFile(control_.session, c.path, true);
    client.join();
    data_.reset();

    std::string got = control_.ReadReply();
    got += control_.ReadReply();
    EXPECT_EQ(got, std::string("150 Opening data connection.\r\n") + c.reply);
  }
}
