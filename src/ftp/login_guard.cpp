// Limits on clients that do not log in.
//
// Any host on the cameras' network can reach the port, so a connection that
// never logs in must not hold its thread for ever, and password guessing must
// not run at wire speed. Both are kept inside the session thread: the deadline
// is the receive time-out of the control socket until the login, and the
// wrong-password pause is a plain sleep of that thread, which holds no lock.
//
// The deadline is 60 s. The undocumented key LoginTimeout (seconds, in the
// settings file) can only shorten it; the end-to-end tests use it.
#include "ftp/login_guard.h"

#include <winsock2.h>

#include "ftp/replies.h"
#include "ftp/session.h"
#include "settings/settings.h"

namespace {

constexpr wchar_t kLoginTimeoutKey[] = L"LoginTimeout";

DWORD LoginTimeoutMs() {
  static const DWORD ms = LoginTimeoutMsFor(static_cast<int>(
      GetPrivateProfileIntW(kIniSection, kLoginTimeoutKey, LoginTimeoutSec, AppSettings.IniPath.c_str())));
  return ms;
}

void SetReceiveTimeout(FtpSession& s, DWORD ms) {
  if (ms == s.ReceiveTimeoutMs) return;
  setsockopt(s.Socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
  s.ReceiveTimeoutMs = ms;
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
  if (s.LoggedIn) {
    SetReceiveTimeout(s, 0);  // 0: no limit
    return recv(s.Socket, buf, len, 0);
  }
  ULONGLONG now = GetTickCount64();
  if (s.LoginDeadline == 0) s.LoginDeadline = now + LoginTimeoutMs();
  if (now >= s.LoginDeadline) return LoginTimedOut(s);
  const DWORD next = ReceiveTimeoutToSet(s.ReceiveTimeoutMs, static_cast<DWORD>(s.LoginDeadline - now));
  if (next != 0) SetReceiveTimeout(s, next);
  int got = recv(s.Socket, buf, len, 0);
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
  if (++s.FailedLogins >= MaxFailedLogins) s.EndAfterReply = true;
}
