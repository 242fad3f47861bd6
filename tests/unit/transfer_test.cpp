#include <gtest/gtest.h>

#include <winsock2.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ftp/dataconn.h"
#include "ftp/transfer.h"
#include "log/log.h"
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

namespace fs = std::filesystem;

// A folder of its own with the log written into it, for the transfers whose replies cannot be sent.
class UnsentReply : public TransferFault {
 protected:
  void SetUp() override {
    TransferFault::SetUp();
    dir_ = fs::temp_directory_path() / (L"tavix_unsent_" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LogSetPath((dir_ / L"test.log").wstring());
  }
  void TearDown() override {
    LogShutdown();
    LogSetPath(L"");
    fs::remove_all(dir_);
  }
  std::string Log() const {
    LogShutdown();
    std::ifstream in(dir_ / L"test.log", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::string Reason(const char* code) const {
    return "[错误] 127.0.0.1:" + std::to_string(control_.session.Peer.Port) + " 答复 " + code + " 发送失败，会话结束";
  }
  // From here on every reply of the session fails, as on a connection that broke.
  void BreakReplies() { shutdown(control_.session.Socket, SD_SEND); }

  fs::path dir_;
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

TEST_F(UnsentReply, NoTransferGoesOnWhenThe150CannotBeSent) {
  const fs::path picture = dir_ / L"cam.jpg";
  std::ofstream(picture, std::ios::binary) << "old picture";
  const fs::path fresh = dir_ / L"new.jpg";
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "STOR" : "RETR");
    if (data_ == INVALID_SOCKET) ConnectData();
    control_.session.EndAfterReply = false;
    BreakReplies();
    if (upload) {
      send(data_, "new picture", 11, 0);
      shutdown(data_, SD_SEND);
      StoreFile(control_.session, fresh.wstring(), false);
      EXPECT_FALSE(fs::exists(fresh));  // no trace, as without a data connection
    } else {
      RetrieveFile(control_.session, picture.wstring());
      EXPECT_EQ(loopback::ReadUntilClosed(data_), "");
    }
    data_.reset();
    EXPECT_TRUE(control_.session.EndAfterReply);
  }
  EXPECT_NE(Log().find(Reason("150")), std::string::npos) << Log();
}

TEST_F(UnsentReply, AnUploadWhose226CannotBeSentEndsTheSession) {
  const fs::path target = dir_ / L"cam.jpg";
  std::thread client([this] {
    EXPECT_EQ(control_.ReadReply(), "150 Opening data connection.\r\n");
    BreakReplies();
    send(data_, "picture", 7, 0);
    shutdown(data_, SD_SEND);
  });
  StoreFile(control_.session, target.wstring(), false);
  client.join();

  EXPECT_TRUE(control_.session.EndAfterReply);
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "picture");  // the data itself came whole
  const std::string log = Log();
  EXPECT_NE(log.find(Reason("226")), std::string::npos) << log;
}
