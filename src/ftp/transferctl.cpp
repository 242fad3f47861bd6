// REST and ABOR.
//
// ABOR arrives on the control connection while the session thread is inside a
// transfer and reads no commands. Between chunks the transfer takes a cheap,
// non-blocking look at the control socket (at most every AbortPollInterval ms,
// so a fast transfer pays for a few hundred looks per GiB, not one per chunk).
// Whatever it reads is kept in HeldInput; an ABOR line is taken out and ends the
// transfer, every other line is handed back to the receive loop afterwards, in order.
#include "ftp/transferctl.h"

#include "ftp/commands.h"
#include "ftp/replies.h"
#include "ftp/reply.h"
#include "ftp/socket.h"
#include "ftp/text.h"
#include "ftp/tls.h"
#include "log/log.h"

namespace {

bool ControlReadable(const FtpSession& s) { return ReceivePending(s.Socket) || WaitReadable({s.Socket}, 0) > 0; }

bool TakeAbortFromHeld(FtpSession& s) {
  if (!TakeAbortLine(s.Transfer.HeldInput)) return false;
  LogCommand(s, L"ABOR", L"");
  return true;
}

}  // namespace

bool ParseRestartOffset(const std::wstring& arg, unsigned long long* offset) {
  if (arg.empty()) return false;
  unsigned long long v = 0;
  for (wchar_t c : arg) {
    if (c < L'0' || c > L'9') return false;
    unsigned digit = static_cast<unsigned>(c - L'0');
    if (v > (~0ULL - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *offset = v;
  return true;
}

bool KeepsRestartMarker(const std::wstring& word) {
  static const wchar_t* const kClearing[] = {L"RETR", L"STOR", L"APPE", L"LIST", L"NLST", L"MLSD",
                                             L"ABOR", L"USER", L"PASS"};
  for (const wchar_t* w : kClearing) {
    if (word == w) return false;
  }
  return true;
}

bool TakeAbortLine(std::string& held) {
  size_t start = 0;
  for (size_t lf = held.find('\n'); lf != std::string::npos; lf = held.find('\n', start)) {
    std::wstring word, arg;
    if (ParseCommandLine(held.substr(start, lf - start), &word, &arg) && word == L"ABOR") {
      held.erase(start, lf + 1 - start);
      return true;
    }
    start = lf + 1;
  }
  return false;
}

// Control bytes are held up to the same bound as the session's pending input.
void KeepControlInput(FtpSession& s) {
  if (!ControlReadable(s)) return;
  char chunk[RecvChunkSize];
  int got = ReceiveOn(s.Socket, chunk, RecvChunkSize);
  // A closed control connection ends the receive loop after the transfer.
  if (got <= 0) {
    s.Transfer.ControlClosed = true;
    return;
  }
  s.Transfer.HeldInput.append(chunk, static_cast<size_t>(got));
  if (s.Transfer.HeldInput.size() > MaxPendingInput) s.Transfer.HeldInput.clear();
}

bool AbortRequested(FtpSession& s, AbortWatch& watch) {
  ULONGLONG now = GetTickCount64();
  if (now < watch.NextPoll) return false;
  watch.NextPoll = now + AbortPollInterval;
  return AbortPending(s);
}

bool AbortPending(FtpSession& s) {
  KeepControlInput(s);
  return TakeAbortFromHeld(s);
}

AfterUpload LookAfterUpload(FtpSession& s) {
  if (AbortPending(s)) return AfterUpload::Aborted;
  return s.Transfer.HeldInput.empty() && s.Transfer.ControlClosed ? AfterUpload::Left : AfterUpload::Stays;
}

void ReplyInterrupted(FtpSession& s, bool aborted) {
  SendReply(s.Socket, ReplyConnectionClosed);
  if (aborted) SendTransferReply(s, ReplyAbortSuccessful);
}

bool SendTransferReply(FtpSession& s, const wchar_t* reply) {
  if (SendReply(s.Socket, L"%s", reply)) return true;
  s.EndAfterReply = true;
  const std::wstring code(reply, 3);
  LogLine(LogTopic::Error, L"%s:%d 答复 %s 发送失败，会话结束", PeerIpText(s).c_str(), s.Peer.Port, code.c_str());
  return false;
}

void CmdRest(FtpSession& s, const std::wstring& arg) {
  unsigned long long offset = 0;
  if (!ParseRestartOffset(arg, &offset)) {
    SendReply(s.Socket, ReplyBadRestartOffset);
    return;
  }
  s.Transfer.RestartOffset = offset;
  SendReply(s.Socket, ReplyRestarting, offset);
}

void CmdAbor(FtpSession& s, const std::wstring&) { SendReply(s.Socket, ReplyNoTransferToAbort); }
