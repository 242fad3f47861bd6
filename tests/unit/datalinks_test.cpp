// The registry of data sockets: a stop ends every transfer waiting on one, and says so.
#include "ftp/datalinks.h"

#include <gtest/gtest.h>

#include <future>

#include "ftp/serviceconfig.h"
#include "loopback.h"

using loopback::Connection;

namespace {

std::future<int> WaitingReceive(SOCKET s) {
  return std::async(std::launch::async, [s] {
    char byte = 0;
    return recv(s, &byte, 1, 0);
  });
}

}  // namespace

TEST(DataLinks, AStopEndsEveryWaitingTransferAndLeavesLinksThatEndedAlone) {
  ServerRunning = true;
  Connection upload, finished;
  DataLink link(upload.accepted);
  { DataLink gone(finished.accepted); }
  // The client sends nothing: without the stop this receive would wait for ever.
  std::future<int> got = WaitingReceive(upload.accepted);
  EXPECT_EQ(got.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(link.CutByStop());

  EXPECT_EQ(DataLinksShutDownAll(), 1);
  ASSERT_EQ(got.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_LE(got.get(), 0);
  EXPECT_TRUE(link.CutByStop());
  // The link that had ended is not touched: its connection still carries data.
  ASSERT_EQ(send(finished.peer, "x", 1, 0), 1);
  char byte = 0;
  EXPECT_EQ(recv(finished.accepted, &byte, 1, 0), 1);

  link.End();
  EXPECT_EQ(DataLinksShutDownAll(), 0);
  ServerRunning = false;
}

// A transfer whose data connection came up just after the stop swept the registry is ended too.
TEST(DataLinks, ALinkMadeAfterTheStopBeganIsCutAtOnce) {
  ServerRunning = false;
  Connection late;
  DataLink link(late.accepted);
  EXPECT_TRUE(link.CutByStop());
  char byte = 0;
  EXPECT_LE(recv(late.accepted, &byte, 1, 0), 0);
}
