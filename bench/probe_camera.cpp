// Ceiling of a camera's picture: the exchanges and file-system calls of one connection
// per picture, with no log, no window and no checks beyond what the answers need.
// Per connection: greeting; USER 331; PASS 230; CWD (GetFileAttributesW: 250 or 550);
// MKD (CreateDirectoryW: 257 or 550); PASV (a listener on a system port, 227); STOR (150,
// one accepted connection into a new file in 64 KiB receives, 226); QUIT 221, close.
// Each connection is served as Tavix serves a session: by default on the system thread
// pool (`pool`), or on a new thread of its own (`thread`).
// Usage: probe_camera PORT ROOT COUNT [pool|thread] (exits after COUNT connections)
#include <process.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "probe_common.h"

namespace {

std::wstring Root;
std::atomic<int> Live{0};

void Reply(SOCKET s, const char* text) { ProbeSendAll(s, text, strlen(text)); }

// The local path of an FTP path: absolute from the root, or relative to `cwd`.
std::wstring Local(const std::wstring& cwd, const std::string& arg) {
  std::wstring ftp = ProbeWide(arg.c_str());
  if (ftp.empty() || ftp[0] != L'/') ftp = cwd + (cwd.size() > 1 ? L"/" : L"") + ftp;
  std::wstring local = Root + ftp;
  for (wchar_t& c : local) {
    if (c == L'/') c = L'\\';
  }
  return local;
}

std::wstring FtpPath(const std::wstring& cwd, const std::string& arg) {
  std::wstring ftp = ProbeWide(arg.c_str());
  return !ftp.empty() && ftp[0] == L'/' ? ftp : cwd + (cwd.size() > 1 ? L"/" : L"") + ftp;
}

bool ReceiveFile(SOCKET control, SOCKET& pasv, const std::wstring& path) {
  Reply(control, "150 ok\r\n");
  SOCKET data = accept(pasv, nullptr, nullptr);
  closesocket(pasv);
  pasv = INVALID_SOCKET;
  if (data == INVALID_SOCKET) return false;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ProbeFail("CreateFileW");
  std::vector<char> buf(ProbeChunk);
  int k;
  while ((k = recv(data, buf.data(), ProbeChunk, 0)) > 0) {
    DWORD written = 0;
    if (!WriteFile(file, buf.data(), static_cast<DWORD>(k), &written, nullptr)) ProbeFail("WriteFile");
  }
  CloseHandle(file);
  closesocket(data);
  Reply(control, "226 ok\r\n");
  return true;
}

void Serve(SOCKET s) {
  BOOL noDelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
  Reply(s, "220 ready\r\n");
  std::wstring cwd = L"/";
  SOCKET pasv = INVALID_SOCKET;
  std::string pending;
  char buf[2048];
  bool open = true;
  while (open) {
    int k = recv(s, buf, static_cast<int>(sizeof(buf)), 0);
    if (k <= 0) break;
    pending.append(buf, static_cast<size_t>(k));
    size_t nl;
    while (open && (nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t space = line.find(' ');
      const std::string verb = line.substr(0, space);
      const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
      if (verb == "USER") {
        Reply(s, "331 ok\r\n");
      } else if (verb == "PASS") {
        Reply(s, "230 ok\r\n");
      } else if (verb == "TYPE") {
        Reply(s, "200 ok\r\n");
      } else if (verb == "CWD") {
        DWORD a = GetFileAttributesW(Local(cwd, arg).c_str());
        bool dir = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
        if (dir) cwd = FtpPath(cwd, arg);
        Reply(s, dir ? "250 ok\r\n" : "550 no\r\n");
      } else if (verb == "MKD") {
        Reply(s, CreateDirectoryW(Local(cwd, arg).c_str(), nullptr) ? "257 ok\r\n" : "550 no\r\n");
      } else if (verb == "PASV") {
        if (pasv != INVALID_SOCKET) closesocket(pasv);
        int port = 0;
        pasv = ProbeListen(0, 1, &port);
        char reply[64];
        snprintf(reply, sizeof(reply), "227 ok (127,0,0,1,%d,%d)\r\n", port / 256, port % 256);
        Reply(s, reply);
      } else if (verb == "STOR" && pasv != INVALID_SOCKET) {
        open = ReceiveFile(s, pasv, Local(cwd, arg));
      } else if (verb == "QUIT") {
        Reply(s, "221 bye\r\n");
        open = false;
      } else {
        Reply(s, "502 no\r\n");
      }
    }
  }
  if (pasv != INVALID_SOCKET) closesocket(pasv);
  closesocket(s);
  --Live;
}

unsigned __stdcall Session(void* arg) {
  Serve(static_cast<SOCKET>(reinterpret_cast<uintptr_t>(arg)));
  return 0;
}

void CALLBACK PooledSession(PTP_CALLBACK_INSTANCE instance, void* arg) {
  CallbackMayRunLong(instance);
  Serve(static_cast<SOCKET>(reinterpret_cast<uintptr_t>(arg)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: probe_camera PORT ROOT COUNT [pool|thread]\n");
    return 1;
  }
  Root = ProbeWide(argv[2]);
  while (!Root.empty() && (Root.back() == L'\\' || Root.back() == L'/')) Root.pop_back();
  const int count = atoi(argv[3]);
  const bool pooled = argc == 4 || strcmp(argv[4], "thread") != 0;
  ProbeStartWinsock();
  int port = 0;
  SOCKET listener = ProbeListen(atoi(argv[1]), SOMAXCONN, &port);
  ProbeReady(port);
  double t0 = 0;
  for (int i = 0; i < count; ++i) {
    SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) ProbeFail("accept");
    if (i == 0) t0 = ProbeNow();
    ++Live;
    void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(s));
    if (pooled) {
      if (!TrySubmitThreadpoolCallback(PooledSession, arg, nullptr)) ProbeFail("TrySubmitThreadpoolCallback");
      continue;
    }
    uintptr_t h = _beginthreadex(nullptr, 0, Session, arg, 0, nullptr);
    if (!h) ProbeFail("_beginthreadex");
    CloseHandle(reinterpret_cast<HANDLE>(h));
  }
  for (int i = 0; i < 2000 && Live.load() > 0; ++i) Sleep(5);
  closesocket(listener);
  printf("seconds=%.4f pictures=%d\n", ProbeNow() - t0, count);
  return 0;
}
