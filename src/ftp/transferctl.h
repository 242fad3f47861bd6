// Transfer control beyond the base command set: the REST restart marker and ABOR.
#pragma once

#include <windows.h>

#include <string>

#include "ftp/sessionstate.h"

// Shortest gap between two looks at the control connection during a transfer.
constexpr ULONGLONG AbortPollInterval = 10;  // ms

// Decimal digits only, no sign or blanks, within 64 bits.
bool ParseRestartOffset(const std::wstring& arg, unsigned long long* offset);

// Whether the REST marker outlives the command `word` (upper case). Clients send REST
// before or after the commands that prepare a transfer (PASV, PORT, TYPE, SIZE...), so
// only a transfer command, ABOR and a new login clear it: a marker lost on the way
// would make a resuming client take the whole file as its tail.
bool KeepsRestartMarker(const std::wstring& word);

// Finds the first complete line of `held` whose command word is ABOR (Telnet
// interrupt bytes before it allowed) and removes it; the other bytes stay in order.
bool TakeAbortLine(std::string& held);

// The timing of one transfer's looks at the control connection.
struct AbortWatch {
  ULONGLONG NextPoll = 0;
};

// Reads what waits on the control connection, without blocking, into HeldInput; a client
// that has closed or reset it sets ControlClosed.
void KeepControlInput(FtpSession& s);
// Called between chunks: at most every AbortPollInterval ms, reads what waits on
// the control connection without blocking into HeldInput and takes an ABOR from it.
bool AbortRequested(FtpSession& s, AbortWatch& watch);
// The same look at once, for a transfer whose data connection has just ended.
bool AbortPending(FtpSession& s);
// What the look at the control connection after an upload's data ended cleanly found.
enum class AfterUpload { Stays, Aborted, Left };
// One look that never blocks: an ABOR sent with the close of the data connection, or a client
// that has closed or reset the control connection and sent nothing that waits to be read. A
// command already sent (a pipelined QUIT) is a client that is still there.
AfterUpload LookAfterUpload(FtpSession& s);
// The replies to a transfer that ended early: 426, then 226 when an ABOR ended it.
void ReplyInterrupted(FtpSession& s, bool aborted);
// Sends the 150 that opens a transfer or a 226 that closes one. When it cannot be sent, the
// session ends after this command, with an error line: a transfer would go on for a client that
// cannot hear it, and the commands it sent meanwhile would run on a broken connection.
bool SendTransferReply(FtpSession& s, const wchar_t* reply);
