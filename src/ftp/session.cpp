// One control session per client: line assembly, the login gate and command dispatch.
//
// Line assembly: each receive appends at most RecvChunkSize bytes to a pending
// buffer; every complete line in it is handled before the next receive, so
// pipelined commands are answered in order. When the pending bytes exceed
// MaxPendingInput they are dropped whole, complete lines included: a client
// that never sends a line feed cannot grow the buffer, and the rest of its
// overlong line is then read as a new line.
#include "ftp/session.h"

#include <memory>
#include <utility>

#include "base/handles.h"
#include "base/text.h"
#include "ftp/admission.h"
#include "ftp/clientlist.h"
#include "ftp/commands.h"
#include "ftp/devicerecord.h"
#include "ftp/ftps.h"
#include "ftp/implicitftps.h"
#include "ftp/login_guard.h"
#include "ftp/refusals.h"
#include "ftp/replies.h"
#include "ftp/reply.h"
#include "ftp/serviceconfig.h"
#include "ftp/sessionstate.h"
#include "ftp/text.h"
#include "ftp/transferctl.h"
#include "log/detail.h"
#include "log/log.h"

namespace {

// The command a session is running: a logged-in session's refused replies are logged as they
// are sent, right after the command's own line. A concise log holds a routine command's line
// back and writes it only when a reply fails, ahead of what follows.
struct RunningCommand {
  FtpSession* Session;
  const std::wstring* Word;
  const std::wstring* Arg;
  bool CommandLogged;
  bool LogsRefusals;
};

void SeeReply(void* context, const std::string& reply) {
  RunningCommand& running = *static_cast<RunningCommand*>(context);
  if (!running.CommandLogged && IsFailureReply(reply)) {
    running.CommandLogged = true;
    LogCommand(*running.Session, *running.Word, *running.Arg);
  }
  if (running.LogsRefusals) LogRefusal(running.Session->RefusalLog, running.Session->Peer, *running.Word, reply);
}

using Handler = void (*)(FtpSession&, const std::wstring&);

struct CommandEntry {
  const wchar_t* Word;
  bool BeforeLogin;
  Handler Run;
};

void DoUser(FtpSession& s, const std::wstring& arg) {
  s.Login.UserName = arg;
  SendReply(s.Socket, ReplyPasswordRequired, arg.c_str());
}

void DoPass(FtpSession& s, const std::wstring& arg) {
  if (s.Login.UserName == s.Login.AccountUser && arg == s.Login.AccountPass) {
    s.Login.LoggedIn = true;
    NoteLoginSucceeded(s.Socket);
    SendReply(s.Socket, ReplyLoggedIn);
    LogLine(LogTopic::LoginOk, L"%s:%d 用户 %s", PeerIpText(s).c_str(), s.Peer.Port, LogSafe(s.Login.UserName).c_str());
    NoteDeviceLoginOk(PeerIpText(s));
  } else {
    const uint64_t key = PasswordKey(s.Login.UserName, arg);
    RefuseLogin(s);
    LogLine(LogTopic::LoginFailed, L"%s:%d 用户 %s", PeerIpText(s).c_str(), s.Peer.Port, LogSafe(s.Login.UserName).c_str());
    NoteLoginFailed(s.Socket, key);
    NoteDeviceFailure(PeerIpText(s), DeviceFailure::WrongPassword);
  }
}

void DoSyst(FtpSession& s, const std::wstring&) { SendReply(s.Socket, ReplySystem); }

void DoFeat(FtpSession& s, const std::wstring&) { SendReply(s.Socket, s.Tls ? ReplyFeaturesTls : ReplyFeatures); }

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
    {L"AUTH", true, CmdAuth}, {L"PBSZ", true, CmdPbsz}, {L"PROT", true, CmdProt}, {L"CCC", true, CmdCcc},
};

const CommandEntry* FindCommand(const std::wstring& word) {
  for (const CommandEntry& e : kCommands) {
    if (word == e.Word) return &e;
  }
  return nullptr;
}

// False when the session is to end: QUIT, or a command that ended it.
bool ProcessLine(FtpSession& s, std::string& line) {
  std::wstring word, arg;
  if (!ParseCommandLine(std::move(line), &word, &arg)) return true;
  const bool heldBack = CurrentLogDetail() == LogDetail::Concise && IsRoutineCommand(word);
  if (!heldBack) LogCommand(s, word, arg);
  RunningCommand running{&s, &word, &arg, !heldBack, false};
  WatchReplies({s.Socket, SeeReply, &running});

  if (word == L"QUIT") {
    SendReply(s.Socket, ReplyGoodbye);
    WatchReplies({});
    return false;
  }
  const CommandEntry* cmd = FindCommand(word);
  if (RefusedForFtps(s, word)) {
    // answered and logged
  } else if (!s.Login.LoggedIn && (cmd == nullptr || !cmd->BeforeLogin)) {
    SendReply(s.Socket, ReplyNotLoggedIn);
  } else if (cmd == nullptr) {
    SendReply(s.Socket, ReplyUnknownCommand);
    LogRefusal(s.RefusalLog, s.Peer, word, WideToUtf8(ReplyUnknownCommand));
  } else {
    running.LogsRefusals = s.Login.LoggedIn;
    cmd->Run(s, arg);
  }
  WatchReplies({});
  if (!KeepsRestartMarker(word)) s.Transfer.RestartOffset = 0;
  return !s.EndAfterReply;
}

void RunReceiveLoop(FtpSession& s) {
  std::string pending;
  std::vector<std::string> lines;
  char chunk[RecvChunkSize];
  while (ServerRunning.load()) {
    lines.clear();
    if (!s.Transfer.HeldInput.empty()) {
      std::string held;
      held.swap(s.Transfer.HeldInput);
      AssembleLines(pending, held.data(), held.size(), lines);
    } else {
      int got = ReceiveBeforeLoginDeadline(s, chunk, RecvChunkSize);
      if (got <= 0) return;
      AssembleLines(pending, chunk, static_cast<size_t>(got), lines);
    }
    for (std::string& line : lines) {
      if (!ProcessLine(s, line)) return;
      if (s.InputReset) {
        s.InputReset = false;
        pending.clear();
        break;
      }
    }
  }
}

// The entry leaves ClientList before the socket closes, so StopServer never
// shuts down a handle the system may already have handed out again.
void EndSession(FtpSession& s) {
  s.Data.PasvSocket.reset();
  DropThreadTls();
  ReleaseClient(s.Socket);
  ClientListRemove(s.Socket, [&](int left) {
    ShutAndClose(s.Socket);
    LogLine(LogTopic::Disconnect, L"%s:%d (当前连接 %d)", PeerIpText(s).c_str(), s.Peer.Port, left);
  });
}

}  // namespace

void RunSession(SOCKET control, Endpoint peer, bool implicitTls) {
  FtpSession s;
  s.Socket.reset(control);
  s.Peer = peer;
  std::shared_ptr<const ServiceConfig> config = CurrentServiceConfig();
  s.Root = config->Root;
  s.Login.AccountUser = config->User;
  s.Login.AccountPass = config->Pass;
  s.Login.TimeoutSec = config->Limits.LoginTimeoutSec;
  s.Login.ReceiveTimeoutMs = FinishControlSocket(s.Socket);
  s.Ftps = config->Ftps;
  s.Tls = config->Tls;

  if (!implicitTls || StartImplicitTls(s)) {
    SendReply(s.Socket, ReplyWelcome);
    RunReceiveLoop(s);
  }
  EndSession(s);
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
