// Limits on clients that do not log in: the login deadline and slow wrong passwords.
#pragma once

#include <windows.h>

struct FtpSession;

// A connection must log in within this time after its greeting.
constexpr int LoginTimeoutSec = 60;
// A wrong password is answered only after this pause, and the connection is
// closed after the MaxFailedLogins-th one.
constexpr DWORD FailedLoginDelayMs = 1000;
constexpr int MaxFailedLogins = 3;

// The login time in milliseconds for a configured number of seconds: the
// setting can only shorten the deadline, anything outside 1..LoginTimeoutSec
// gives the full time.
DWORD LoginTimeoutMsFor(int seconds);

// A receive time-out set before the login is set again only when it outlasts what is left of
// the login time by more than this: each setting is a server round trip under Wine, and a
// camera sends USER and PASS within milliseconds. The deadline may be passed by this much.
constexpr DWORD ReceiveTimeoutSlackMs = 250;
// The receive time-out to set before a receive with `leftMs` of the login time left, when
// `currentMs` is set now (0: none); 0 keeps the current one.
DWORD ReceiveTimeoutToSet(DWORD currentMs, DWORD leftMs);

// recv of the control connection: before the login it waits only for what is
// left of the login time; when that is gone it answers "421 Login timeout."
// and returns 0, as if the client had closed.
int ReceiveBeforeLoginDeadline(FtpSession& s, char* buf, int len);

// Pauses, answers "530 Login incorrect." and counts the failure; after the
// last allowed one the session ends once the reply is sent.
void RefuseLogin(FtpSession& s);
