// Limits on clients that do not log in.
//
// Any host on the cameras' network can reach the port, so a connection that
// never logs in must not hold its thread for ever, and password guessing must
// not run at wire speed. Both are kept inside the session thread: the deadline
// is the receive time-out of the control socket until the login, and the
// wrong-password pause is a plain sleep of that thread, which holds no lock.
//
// The deadline is 60 s. The start's limits (the undocumented key LoginTimeout of the
// settings file) can only shorten it; the end-to-end tests use it.
#include "ftp/login_guard.h"

#include <winsock2.h>

#include "ftp/replies.h"
#include "ftp/reply.h"
#include "ftp/sessionstate.h"
#include "ftp/socket.h"
#include "ftp/tls.h"

namespace {

void SetControlTimeout(FtpSession& s, DWORD ms) {
  if (ms == s.Login.ReceiveTimeoutMs) return;
  SetReceiveTimeout(s.Socket, ms);
  s.Login.ReceiveTimeoutMs = ms;
}

int LoginTimedOut(FtpSession& s) {
  SendReply(s.Socket, ReplyLoginTimeout);
  return 0;
}

}  // namespace

DWORD LoginTimeoutMsFor(int seconds) {
  if (seconds < 1 || seconds > LoginTimeoutSec) seconds = LoginTimeoutSec;
  return static_cast<DWORD>(seconds) * 1000;
}

int ReceiveBeforeLoginDeadline(FtpSession& s, char* buf, int len) {
  if (s.Login.LoggedIn) {
    SetControlTimeout(s, 0);  // 0: no limit
    return ReceiveOn(s.Socket, buf, len);
  }
  ULONGLONG now = GetTickCount64();
  if (s.Login.Deadline == 0) s.Login.Deadline = now + LoginTimeoutMsFor(s.Login.TimeoutSec);
  if (now >= s.Login.Deadline) return LoginTimedOut(s);
  const DWORD next = ReceiveTimeoutToSet(s.Login.ReceiveTimeoutMs, static_cast<DWORD>(s.Login.Deadline - now));
  if (next != 0) SetControlTimeout(s, next);
  int got = ReceiveOn(s.Socket, buf, len);
  if (got == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT) return LoginTimedOut(s);
  return got;
}

DWORD ReceiveTimeoutToSet(DWORD currentMs, DWORD leftMs) {
  if (currentMs != 0 && currentMs <= leftMs + ReceiveTimeoutSlackMs) return 0;
  return leftMs;
}

void RefuseLogin(FtpSession& s) {
  Sleep(FailedLoginDelayMs);
  SendReply(s.Socket, ReplyLoginIncorrect);
  if (++s.Login.Failures >= MaxFailedLogins) s.EndAfterReply = true;
}
