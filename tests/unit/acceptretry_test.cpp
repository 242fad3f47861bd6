#include <gtest/gtest.h>

#include <winsock2.h>

#include "ftp/acceptretry.h"

TEST(ClassifyAcceptError, PeerFailuresApartFromResourceFailures) {
  struct Case {
    int error;
    AcceptFailure kind;
  } cases[] = {
      {WSAECONNRESET, AcceptFailure::PeerGone}, {WSAECONNABORTED, AcceptFailure::PeerGone},
      {WSAEINTR, AcceptFailure::PeerGone},      {WSAENOTCONN, AcceptFailure::PeerGone},
      {WSAEMFILE, AcceptFailure::Resource},
      {WSAENOBUFS, AcceptFailure::Resource},    {WSA_NOT_ENOUGH_MEMORY, AcceptFailure::Resource},
      {WSAENETDOWN, AcceptFailure::Resource},   {12345, AcceptFailure::Resource},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyAcceptError(c.error), c.kind) << c.error;
}

TEST(OnAcceptFailed, ResourcePauseDoublesToOneSecondAndASuccessResetsIt) {
  AcceptRetryState state;
  DWORD expected[] = {10, 20, 40, 80, 160, 320, 640, 1000, 1000};
  ULONGLONG now = 5000;
  for (DWORD pause : expected) EXPECT_EQ(OnAcceptFailed(state, WSAEMFILE, now++).PauseMs, pause);

  // A reset peer in between neither waits nor disturbs the backoff.
  EXPECT_EQ(OnAcceptFailed(state, WSAECONNRESET, now++).PauseMs, 0u);
  EXPECT_EQ(OnAcceptFailed(state, WSAENOBUFS, now++).PauseMs, 1000u);

  OnAcceptSucceeded(state);
  EXPECT_EQ(OnAcceptFailed(state, WSAENOBUFS, now++).PauseMs, 10u);
}

TEST(OnAcceptFailed, RepeatingErrorLoggedAtMostOncePerSecond) {
  AcceptRetryState state;
  struct Step {
    ULONGLONG at;
    int error;
    bool log;
  } steps[] = {
      {1000, WSAEMFILE, true},       // first failure
      {1010, WSAEMFILE, false},      // same error within the second
      {1999, WSAEMFILE, false},
      {2000, WSAEMFILE, true},       // a second later
      {2005, WSAECONNRESET, true},   // a different error is news
      {2006, WSAECONNRESET, false},
      {2010, WSAEMFILE, true},
  };
  for (const Step& s : steps) EXPECT_EQ(OnAcceptFailed(state, s.error, s.at).Log, s.log) << s.at;

  // A success in between does not reopen the flood gate.
  OnAcceptSucceeded(state);
  EXPECT_FALSE(OnAcceptFailed(state, WSAEMFILE, 2500).Log);
}
