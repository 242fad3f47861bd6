// Explicit FTPS after RFC 4217. AUTH turns the control connection into TLS and starts the
// session over at USER; whatever the client sent after AUTH in the clear is dropped, so no
// command slips in ahead of the handshake. PBSZ is always 0 under TLS; PROT P makes each later
// data connection TLS as well, PROT C leaves it plain (refused under 必须). Data connections
// are expected to resume the control connection's session: one that does not is still taken
// (the data listener already takes only the control connection's address) and noted once,
// unless the settings file asks for resumption.
#include "ftp/ftps.h"

#include "base/text.h"
#include "ftp/login_guard.h"
#include "ftp/refusals.h"
#include "ftp/reply.h"
#include "ftp/socket.h"
#include "log/log.h"

namespace {

constexpr wchar_t ReplyAuthOk[] = L"234 AUTH %s successful, starting TLS.";
constexpr wchar_t ReplyAuthOff[] = L"534 Encryption is turned off on this server.";
constexpr wchar_t ReplyAuthUnknown[] = L"504 Unsupported security mechanism; use AUTH TLS.";
constexpr wchar_t ReplyAuthAgain[] = L"503 TLS is already on.";
constexpr wchar_t ReplyPbszOk[] = L"200 PBSZ=0";
constexpr wchar_t ReplyNeedsTls[] = L"503 Send AUTH TLS first.";
constexpr wchar_t ReplyNeedsPbsz[] = L"503 Send PBSZ first.";
constexpr wchar_t ReplyProtOk[] = L"200 Protection level set to %s.";
constexpr wchar_t ReplyProtClearRefused[] = L"534 This server requires encrypted data connections (PROT P).";
constexpr wchar_t ReplyProtUnsupported[] = L"536 Protection level not supported; use PROT P or PROT C.";
constexpr wchar_t ReplyProtUnknown[] = L"504 Unknown protection level.";
constexpr wchar_t ReplyCccRefused[] = L"534 The control connection stays encrypted.";
constexpr wchar_t ReplyLoginNeedsTls[] = L"530 This server requires TLS: send AUTH TLS first.";
constexpr wchar_t ReplyTransferNeedsProt[] = L"521 Data connections must be encrypted: send PROT P.";
constexpr wchar_t ReplyDataHandshakeFailed[] = L"425 TLS handshake on the data connection failed.";
constexpr wchar_t ReplyDataNeedsResume[] = L"425 The data connection must resume the TLS session of the control connection.";

// A data handshake may take this long; the transfer's own limits apply afterwards.
constexpr DWORD DataHandshakeMs = 20000;

std::wstring TrimmedUpper(const std::wstring& arg) {
  std::wstring out;
  for (wchar_t c : arg) {
    if (c != L' ') out += AsciiUpper(c);
  }
  return out;
}

// The login time goes on through the handshake: a client that stalls in it is ended at the deadline.
void BoundHandshakeByLogin(FtpSession& s) {
  const ULONGLONG now = GetTickCount64();
  if (s.Login.LoggedIn || s.Login.Deadline == 0) s.Login.Deadline = now + LoginTimeoutMsFor(s.Login.TimeoutSec);
  const DWORD left = s.Login.Deadline > now ? static_cast<DWORD>(s.Login.Deadline - now) : 1;
  SetReceiveTimeout(s.Socket, left);
  s.Login.ReceiveTimeoutMs = left;
}

void StartOver(FtpSession& s) {
  s.TlsOn = true;
  s.Login.LoggedIn = false;
  s.Login.UserName.clear();
  s.PbszSeen = false;
  s.ProtPrivate = false;
  s.Transfer.RestartOffset = 0;
  s.RenameFrom.clear();
  s.InputReset = true;
  s.Transfer.HeldInput.clear();
}

}  // namespace

AuthAnswer AnswerAuth(FtpsMode mode, bool alreadySecure, const std::wstring& arg) {
  const std::wstring mech = TrimmedUpper(arg);
  // SSL and TLS-C are the names of the drafts before the RFC; old clients still send them.
  if (mech != L"TLS" && mech != L"SSL" && mech != L"TLS-C") return AuthAnswer::UnknownMechanism;
  if (mode == FtpsMode::Off) return AuthAnswer::TurnedOff;
  if (alreadySecure) return AuthAnswer::AlreadySecure;
  return AuthAnswer::StartTls;
}

ProtAnswer AnswerProt(FtpsMode mode, bool secure, bool pbszSeen, const std::wstring& arg) {
  const std::wstring level = TrimmedUpper(arg);
  if (level != L"C" && level != L"P" && level != L"S" && level != L"E") return ProtAnswer::LevelUnknown;
  if (!secure || !pbszSeen) return ProtAnswer::NeedsPbsz;
  if (level == L"S" || level == L"E") return ProtAnswer::LevelUnsupported;
  if (level == L"P") return ProtAnswer::Private;
  return mode == FtpsMode::Required ? ProtAnswer::ClearRefused : ProtAnswer::Clear;
}

bool IsTransferCommand(const std::wstring& word) {
  for (const wchar_t* w : {L"RETR", L"STOR", L"APPE", L"LIST", L"NLST", L"MLSD"}) {
    if (word == w) return true;
  }
  return false;
}

const wchar_t* FtpsRefusal(FtpsMode mode, bool secure, bool protPrivate, const std::wstring& word) {
  if (mode != FtpsMode::Required) return nullptr;
  if (!secure && (word == L"USER" || word == L"PASS")) return ReplyLoginNeedsTls;
  if (!protPrivate && IsTransferCommand(word)) return ReplyTransferNeedsProt;
  return nullptr;
}

bool RefusedForFtps(FtpSession& s, const std::wstring& word) {
  // A transfer before the login gets the login's refusal.
  if (!s.Login.LoggedIn && IsTransferCommand(word)) return false;
  const wchar_t* reply = FtpsRefusal(s.Ftps, s.TlsOn, s.ProtPrivate, word);
  if (!reply) return false;
  SendReply(s.Socket, L"%s", reply);
  if (NoteRefusal(s.RefusalLog, GetTickCount64()).Line) {
    LogLine(LogTopic::Refused, L"%s:%d < %s（加密设为必须：客户端须开启 TLS 加密%s）", PeerIpText(s).c_str(),
            s.Peer.Port, reply, s.TlsOn ? L"的数据连接（PROT P）" : L"（FTPS/显式 TLS）");
  }
  return true;
}

void CmdAuth(FtpSession& s, const std::wstring& arg) {
  switch (AnswerAuth(s.Tls ? s.Ftps : FtpsMode::Off, s.TlsOn, arg)) {
    case AuthAnswer::TurnedOff: SendReply(s.Socket, ReplyAuthOff); return;
    case AuthAnswer::UnknownMechanism: SendReply(s.Socket, ReplyAuthUnknown); return;
    case AuthAnswer::AlreadySecure: SendReply(s.Socket, ReplyAuthAgain); return;
    case AuthAnswer::StartTls: break;
  }
  SendReply(s.Socket, ReplyAuthOk, TrimmedUpper(arg).c_str());
  if (!HandshakeControl(s)) {
    s.EndAfterReply = true;  // nothing more can be said on a broken handshake
    return;
  }
  StartOver(s);
}

bool HandshakeControl(FtpSession& s) {
  BoundHandshakeByLogin(s);
  const TlsAccepted tls = AcceptTls(*s.Tls, s.Socket, TlsRole::Control);
  if (!tls.Ok) {
    LogLine(LogTopic::Encrypt, L"%s:%d 握手失败：%s", PeerIpText(s).c_str(), s.Peer.Port, tls.Why.c_str());
    return false;
  }
  LogLine(LogTopic::Encrypt, L"%s:%d %s 已建立（%s）", PeerIpText(s).c_str(), s.Peer.Port, tls.Version.c_str(),
          tls.Suite.c_str());
  return true;
}

void CmdPbsz(FtpSession& s, const std::wstring& arg) {
  if (!s.TlsOn) {
    SendReply(s.Socket, ReplyNeedsTls);
    return;
  }
  s.PbszSeen = true;
  // Any size asked for is answered with the only one TLS has (RFC 4217, 8).
  SendReply(s.Socket, ReplyPbszOk);
}

void CmdProt(FtpSession& s, const std::wstring& arg) {
  switch (AnswerProt(s.Ftps, s.TlsOn, s.PbszSeen, arg)) {
    case ProtAnswer::Private:
      s.ProtPrivate = true;
      SendReply(s.Socket, ReplyProtOk, L"Private");
      break;
    case ProtAnswer::Clear:
      s.ProtPrivate = false;
      SendReply(s.Socket, ReplyProtOk, L"Clear");
      break;
    case ProtAnswer::NeedsPbsz: SendReply(s.Socket, s.TlsOn ? ReplyNeedsPbsz : ReplyNeedsTls); break;
    case ProtAnswer::ClearRefused: SendReply(s.Socket, ReplyProtClearRefused); break;
    case ProtAnswer::LevelUnsupported: SendReply(s.Socket, ReplyProtUnsupported); break;
    case ProtAnswer::LevelUnknown: SendReply(s.Socket, ReplyProtUnknown); break;
  }
}

void CmdCcc(FtpSession& s, const std::wstring&) { SendReply(s.Socket, s.TlsOn ? ReplyCccRefused : ReplyNeedsTls); }

bool SecureDataConnection(FtpSession& s, SOCKET data) {
  if (!s.ProtPrivate || !s.TlsOn) return true;
  // A handshake is a volley of small writes: without this each waits on a delayed acknowledgement.
  SetNoDelay(data);
  SetReceiveTimeout(data, DataHandshakeMs);
  const TlsAccepted tls = AcceptTls(*s.Tls, data, TlsRole::Data);
  SetReceiveTimeout(data, NetTimers.DataStallMs);
  if (!tls.Ok) {
    LogLine(LogTopic::Encrypt, L"%s:%d 数据连接握手失败：%s", PeerIpText(s).c_str(), s.Peer.Port, tls.Why.c_str());
    SendReply(s.Socket, ReplyDataHandshakeFailed);
    return false;
  }
  if (!tls.Resumed && TlsRequiresResumption(*s.Tls)) {
    CloseDataTls();
    LogLine(LogTopic::Encrypt, L"%s:%d 数据连接未复用控制连接的 TLS 会话，已拒绝（Tavix.ini 中 FtpsResume=1）",
            PeerIpText(s).c_str(), s.Peer.Port);
    SendReply(s.Socket, ReplyDataNeedsResume);
    return false;
  }
  if (!tls.Resumed && !s.UnresumedNoted) {
    s.UnresumedNoted = true;
    LogLine(LogTopic::Encrypt, L"%s:%d 数据连接未复用控制连接的 TLS 会话（此客户端如此），来自同一地址，已接受",
            PeerIpText(s).c_str(), s.Peer.Port);
  }
  return true;
}
