// The state of one control session, as the command handlers see it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>

#include "base/handles.h"
#include "ftp/refusals.h"
#include "ftp/socket.h"
#include "ftp/tls.h"

// Control input: one receive reads at most RecvChunkSize bytes, and at most MaxPendingInput
// bytes wait for their line feed, both in the receive loop and while a transfer looks for ABOR.
constexpr int RecvChunkSize = 2048;
constexpr size_t MaxPendingInput = 8192;

// The login: what the client said, the account it must match, and the limits on a client
// that does not log in (login_guard.cpp).
struct SessionLogin {
  bool LoggedIn = false;
  std::wstring UserName;
  // The account as it was when the session began; the main thread may assign a new one at
  // the next start while this session lingers.
  std::wstring AccountUser;
  std::wstring AccountPass;
  // The configured login time (0: the full one), tick of the deadline (0: not yet set), the
  // control socket's receive time-out that carries it, wrong passwords so far.
  int TimeoutSec = 0;
  ULONGLONG Deadline = 0;
  DWORD ReceiveTimeoutMs = 0;
  int Failures = 0;
};

// The data connection: none, passive (PasvSocket listens) or active (PortMode, connect out
// to PortAddr); dataconn.cpp.
struct SessionData {
  SocketHandle PasvSocket;
  // The control connection's near end, read at the first PASV (port 0: not yet).
  Endpoint Local;
  bool PortMode = false;
  sockaddr_in PortAddr{};
};

// What lasts from one transfer command to the next, and what a transfer finds on the control
// connection while it runs (transferctl.cpp).
struct SessionTransfer {
  // REST offset for the next RETR or STOR; KeepsRestartMarker says which commands clear it.
  unsigned long long RestartOffset = 0;
  // Control bytes read during a transfer while watching for ABOR; the receive
  // loop handles them before its next receive.
  std::string HeldInput;
  // A look during a transfer found the control connection closed or reset.
  bool ControlClosed = false;
};

struct FtpSession {
  // The control connection, owned here: closed once, when the session ends (EndSession).
  HeldSocket Socket;
  // Read once when the connection was accepted.
  Endpoint Peer;
  // Set by a command whose reply is the session's last.
  bool EndAfterReply = false;
  // Bounds the "[拒绝]" lines of this session (refusals.h).
  RefusalLogLimit RefusalLog;
  // The client's view of the files: the root folder as it was when the session began, the
  // current folder, and the name a RNFR chose.
  std::wstring Root;
  std::wstring CurrentDir = L"/";
  std::wstring RenameFrom;
  SessionLogin Login;
  SessionData Data;
  SessionTransfer Transfer;
  // Encryption (ftps.cpp): the start's setting and TLS side (none when 关闭), the control
  // connection is TLS, PBSZ and PROT P came, a data connection that did not resume was noted,
  // and AUTH asks the receive loop to drop the input read before the handshake.
  FtpsMode Ftps = FtpsMode::Off;
  std::shared_ptr<TlsServer> Tls;
  bool TlsOn = false;
  bool PbszSeen = false;
  bool ProtPrivate = false;
  bool UnresumedNoted = false;
  bool InputReset = false;
};

// The peer's address as text, for log lines.
std::wstring PeerIpText(const FtpSession& session);
// The "[命令]" line of one command, the password masked.
void LogCommand(const FtpSession& s, const std::wstring& word, const std::wstring& arg);
