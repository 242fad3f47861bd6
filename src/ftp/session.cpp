// One control session per client: line assembly, the login gate and command dispatch.
//
// Line assembly: each receive appends at most RecvChunkSize bytes to a pending
// buffer; every complete line in it is handled before the next receive, so
// pipelined commands are answered in order. When the pending bytes exceed
// MaxPendingInput they are dropped whole, complete lines included: a client
// that never sends a line feed cannot grow the buffer, and the rest of its
// overlong line is then read as a new line.
#include "ftp/session.h"

#include <ws2tcpip.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "base/handles.h"
#include "base/text.h"
#include "ftp/admission.h"
#include "ftp/commands.h"
#include "ftp/login_guard.h"
#include "ftp/replies.h"
#include "ftp/server.h"
#include "ftp/sockopts.h"
#include "ftp/text.h"
#include "ftp/transferctl.h"
#include "log/format.h"
#include "log/log.h"

namespace {

// The session whose command this thread is running, once logged in: its refused replies are
// logged as they are sent, right after the command's own line.
struct RefusalWatch {
  FtpSession* Session = nullptr;
  const std::wstring* Word = nullptr;
};
thread_local RefusalWatch Watched;

using Handler = void (*)(FtpSession&, const std::wstring&);

struct CommandEntry {
  const wchar_t* Word;
  bool BeforeLogin;
  Handler Run;
};

void DoUser(FtpSession& s, const std::wstring& arg) {
  s.UserName = arg;
  SendReply(s.Socket, ReplyPasswordRequired, arg.c_str());
}

void DoPass(FtpSession& s, const std::wstring& arg) {
  if (s.UserName == s.AccountUser && arg == s.AccountPass) {
    s.LoggedIn = true;
    NoteLoginSucceeded(s.Socket);
    SendReply(s.Socket, ReplyLoggedIn);
    LogLine(LogTopic::LoginOk, L"%s:%d 用户 %s", PeerIpText(s).c_str(), s.PeerPort, LogSafe(s.UserName).c_str());
  } else {
    RefuseLogin(s);
    LogLine(LogTopic::LoginFailed, L"%s:%d 用户 %s", PeerIpText(s).c_str(), s.PeerPort, LogSafe(s.UserName).c_str());
    NoteLoginFailed(s.Socket);
  }
}

void DoSyst(FtpSession& s, const std::wstring&) { SendReply(s.Socket, ReplySystem); }

void DoFeat(FtpSession& s, const std::wstring&) { SendReply(s.Socket, ReplyFeatures); }

void DoOk(FtpSession& s, const std::wstring&) { SendReply(s.Socket, ReplyOk); }

void DoAllo(FtpSession& s, const std::wstring&) { SendReply(s.Socket, ReplyAlloIgnored); }

// Transfers are always binary; the type is answered and not stored.
void DoType(FtpSession& s, const std::wstring& arg) {
  wchar_t type = arg.empty() ? L'I' : AsciiUpper(arg[0]);
  if (type == L'A' || type == L'I') {
    SendReply(s.Socket, ReplyTypeSet, type);
  } else {
    SendReply(s.Socket, ReplyUnsupportedType);
  }
}

void DoPasv(FtpSession& s, const std::wstring& arg) { CmdPasv(s, arg, false); }
void DoEpsv(FtpSession& s, const std::wstring& arg) { CmdPasv(s, arg, true); }
void DoList(FtpSession& s, const std::wstring& arg) { CmdList(s, arg, false); }
void DoNlst(FtpSession& s, const std::wstring& arg) { CmdList(s, arg, true); }
void DoStor(FtpSession& s, const std::wstring& arg) { CmdStore(s, arg, false); }
void DoAppe(FtpSession& s, const std::wstring& arg) { CmdStore(s, arg, true); }

// QUIT is not here: it ends the loop, see ProcessLine.
const CommandEntry kCommands[] = {
    {L"USER", true, DoUser},  {L"PASS", true, DoPass},  {L"SYST", true, DoSyst},  {L"FEAT", true, DoFeat},
    {L"NOOP", false, DoOk},   {L"OPTS", false, DoOk},   {L"PWD", false, CmdPwd},  {L"XPWD", false, CmdPwd},
    {L"TYPE", false, DoType}, {L"PASV", false, DoPasv}, {L"EPSV", false, DoEpsv}, {L"PORT", false, CmdPort},
    {L"CWD", false, CmdCwd},  {L"XCWD", false, CmdCwd}, {L"CDUP", false, CmdCdup}, {L"XCUP", false, CmdCdup},
    {L"LIST", false, DoList}, {L"NLST", false, DoNlst}, {L"RETR", false, CmdRetr}, {L"STOR", false, DoStor},
    {L"APPE", false, DoAppe}, {L"DELE", false, CmdDele}, {L"MKD", false, CmdMkd}, {L"XMKD", false, CmdMkd},
    {L"RMD", false, CmdRmd},  {L"XRMD", false, CmdRmd}, {L"RNFR", false, CmdRnfr}, {L"RNTO", false, CmdRnto},
    {L"SIZE", false, CmdSize}, {L"MDTM", false, CmdMdtm},
    {L"REST", false, CmdRest}, {L"MLSD", false, CmdMlsd}, {L"MLST", false, CmdMlst}, {L"MFMT", false, CmdMfmt},
    {L"ABOR", false, CmdAbor}, {L"ALLO", false, DoAllo},
};

const CommandEntry* FindCommand(const std::wstring& word) {
  for (const CommandEntry& e : kCommands) {
    if (word == e.Word) return &e;
  }
  return nullptr;
}

// False when the session is to end: QUIT, or a command that ended it.
bool ProcessLine(FtpSession& s, std::string& line) {
  StripTelnetCommands(line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return true;
  std::wstring word, arg;
  SplitCommand(DecodeCommandLine(line), &word, &arg);
  LogCommand(s, word, arg);

  if (word == L"QUIT") {
    SendReply(s.Socket, ReplyGoodbye);
    return false;
  }
  const CommandEntry* cmd = FindCommand(word);
  if (!s.LoggedIn && (cmd == nullptr || !cmd->BeforeLogin)) {
    SendReply(s.Socket, ReplyNotLoggedIn);
  } else if (cmd == nullptr) {
    SendReply(s.Socket, ReplyUnknownCommand);
    LogRefusal(s, word, WideToUtf8(ReplyUnknownCommand));
  } else {
    if (s.LoggedIn) Watched = {&s, &word};
    cmd->Run(s, arg);
    Watched = {};
  }
  if (!KeepsRestartMarker(word)) s.RestartOffset = 0;
  return !s.EndAfterReply;
}

void RunReceiveLoop(FtpSession& s) {
  std::string pending;
  std::vector<std::string> lines;
  char chunk[RecvChunkSize];
  while (ServerRunning.load()) {
    lines.clear();
    if (!s.HeldInput.empty()) {
      std::string held;
      held.swap(s.HeldInput);
      AssembleLines(pending, held.data(), held.size(), lines);
    } else {
      int got = ReceiveBeforeLoginDeadline(s, chunk, RecvChunkSize);
      if (got <= 0) return;
      AssembleLines(pending, chunk, static_cast<size_t>(got), lines);
    }
    for (std::string& line : lines) {
      if (!ProcessLine(s, line)) return;
    }
  }
}

// The entry leaves ClientList before the socket closes, so StopServer never
// shuts down a handle the system may already have handed out again.
void EndSession(FtpSession& s, SocketHandle& control) {
  s.PasvSocket.reset();
  ReleaseClient(s.Socket);
  ClientListRemove(s.Socket, [&](int left) {
    shutdown(s.Socket, SD_BOTH);
    control.reset();
    LogLine(LogTopic::Disconnect, L"%s:%d (当前连接 %d)", PeerIpText(s).c_str(), s.PeerPort, left);
  });
}

}  // namespace

unsigned __stdcall SessionThread(void* socketArg) {
  FtpSession s;
  SocketHandle control(static_cast<SOCKET>(reinterpret_cast<uintptr_t>(socketArg)));
  s.Socket = control.get();
  std::shared_ptr<const ServiceAccount> account = CurrentServiceAccount();
  s.Root = account->Root;
  s.AccountUser = account->User;
  s.AccountPass = account->Pass;
  ReadPeerAddress(s.Socket, s.PeerIp, &s.PeerPort);
  // Replies are single small writes; without this each one waits on the
  // client's delayed acknowledgement (about 40 ms per upload).
  BOOL noDelay = TRUE;
  setsockopt(s.Socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
  EnableKeepAlive(s.Socket);
  // An urgent ABOR stays in the stream, so its last byte is not lost to out-of-band data.
  BOOL oobInline = TRUE;
  setsockopt(s.Socket, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<const char*>(&oobInline), sizeof oobInline);

  SendReply(s.Socket, ReplyWelcome);
  RunReceiveLoop(s);
  EndSession(s, control);
  return 0;
}

std::string FormatReplyV(const wchar_t* fmt, va_list args) {
  std::string bytes = WideToUtf8(FormatBoundedV(ReplyBufferChars, fmt, args));
  bytes += "\r\n";
  return bytes;
}

bool SendReply(SOCKET s, const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string bytes = FormatReplyV(fmt, args);
  va_end(args);
  const bool sent = SendAll(s, bytes.data(), bytes.size());
  if (Watched.Session && Watched.Session->Socket == s) LogRefusal(*Watched.Session, *Watched.Word, bytes);
  return sent;
}

bool SendAll(SOCKET s, const char* data, size_t len) {
  size_t sent = 0;
  while (sent < len) {
    size_t rest = len - sent;
    int ask = rest > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(rest);
    int n = send(s, data + sent, ask, 0);
    if (n < 1) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void ReadPeerAddress(SOCKET s, char (&ip)[64], int* port) {
  sockaddr_in addr{};
  int addrLen = sizeof(addr);
  if (getpeername(s, reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0) {
    addr = sockaddr_in{};
  }
  if (!inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof(ip))) strcpy_s(ip, "0.0.0.0");
  *port = ntohs(addr.sin_port);
}

std::wstring PeerIpText(const FtpSession& session) { return Utf8ToWide(session.PeerIp, strlen(session.PeerIp)); }

void LogCommand(const FtpSession& s, const std::wstring& word, const std::wstring& arg) {
  if (word == L"PASS") {
    LogLine(LogTopic::Command, L"%s:%d > PASS ******", PeerIpText(s).c_str(), s.PeerPort);
  } else {
    LogLine(LogTopic::Command, L"%s:%d > %s %s", PeerIpText(s).c_str(), s.PeerPort, LogSafe(word).c_str(), LogSafe(arg).c_str());
  }
}

void AssembleLines(std::string& pending, const char* chunk, size_t len, std::vector<std::string>& lines) {
  pending.append(chunk, len);
  if (pending.size() > MaxPendingInput) {
    pending.clear();
    return;
  }
  size_t start = 0;
  for (size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', start)) {
    lines.emplace_back(pending, start, lf - start);
    start = lf + 1;
  }
  pending.erase(0, start);
}

void SplitCommand(const std::wstring& line, std::wstring* word, std::wstring* arg) {
  size_t space = line.find(L' ');
  *word = line.substr(0, space);
  *arg = space == std::wstring::npos ? std::wstring() : line.substr(space + 1);
  for (wchar_t& c : *word) c = AsciiUpper(c);
}
