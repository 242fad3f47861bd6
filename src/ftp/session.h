// One control session per client: line assembly, login gate and command dispatch.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "base/handles.h"
#include "ftp/refusals.h"

constexpr int RecvChunkSize = 2048;
constexpr size_t MaxPendingInput = 8192;
constexpr size_t ReplyBufferChars = 1024;

struct FtpSession {
  SOCKET Socket = INVALID_SOCKET;
  char PeerIp[64] = "0.0.0.0";
  int PeerPort = 0;
  bool LoggedIn = false;
  std::wstring UserName;
  std::wstring CurrentDir = L"/";
  SocketHandle PasvSocket;
  bool PortMode = false;
  sockaddr_in PortAddr{};
  std::wstring RenameFrom;
  // Root folder and account as they were when the session began; the main
  // thread may assign new ones at the next start while this session lingers.
  std::wstring Root;
  std::wstring AccountUser;
  std::wstring AccountPass;
  // Login limits (login_guard.cpp): tick of the login deadline (0: not yet
  // set), the control socket's receive time-out, wrong passwords so far.
  ULONGLONG LoginDeadline = 0;
  DWORD ReceiveTimeoutMs = 0;
  int FailedLogins = 0;
  // Set by a command whose reply is the session's last.
  bool EndAfterReply = false;
  // REST offset for the next RETR or STOR; KeepsRestartMarker says which commands clear it.
  unsigned long long RestartOffset = 0;
  // Control bytes read during a transfer while watching for ABOR; the receive
  // loop handles them before its next receive.
  std::string HeldInput;
  // A look during a transfer found the control connection closed or reset.
  bool ControlClosed = false;
  // Bounds the "[拒绝]" lines of this session (refusals.h).
  RefusalLogLimit RefusalLog;
};

// Thread entry; the argument is the accepted control socket (already in ClientList).
unsigned __stdcall SessionThread(void* socketArg);

// One reply, formatted (wide printf, %s wide) into ReplyBufferChars units, sent as UTF-8 + CR LF;
// false when not all of it could be sent.
bool SendReply(SOCKET s, const wchar_t* fmt, ...);
// The bytes SendReply sends: text cut to ReplyBufferChars - 1 units, UTF-8, CR LF.
std::string FormatReplyV(const wchar_t* fmt, va_list args);
// Sends the whole buffer; false at the first send that returns 0 or less.
bool SendAll(SOCKET s, const char* data, size_t len);

// Peer address of a connected socket; 0.0.0.0 and port 0 when it cannot be read.
void ReadPeerAddress(SOCKET s, char (&ip)[64], int* port);
// PeerIp as a wide string, for log lines.
std::wstring PeerIpText(const FtpSession& session);
// The "[命令]" line of one command, the password masked.
void LogCommand(const FtpSession& s, const std::wstring& word, const std::wstring& arg);

// Pending-input assembly: appends `chunk`, applies the MaxPendingInput rule,
// and moves every complete line (without its LF) into `lines`.
void AssembleLines(std::string& pending, const char* chunk, size_t len, std::vector<std::string>& lines);

// Splits a decoded line into upper-cased command word and untouched argument.
void SplitCommand(const std::wstring& line, std::wstring* word, std::wstring* arg);
