// Ceiling of dropped sessions: the bare platform work of a session that a client drops
// mid-way, without Tavix's code. Accept, a thread per connection with the same 2048-byte
// receives, and for USER/PASS/PASV/STOR/RETR/LIST the same socket and file calls a
// session makes (a passive listener on 127.0.0.1, a data connection accepted on it, a
// file written, a file read, a folder enumerated), answering with bare replies. Runs
// until killed; drop_bench.py reads its resident size as it reads Tavix's.
// Usage: probe_drop PORT DIR
#include <process.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "probe_common.h"

namespace {

std::wstring Dir;

bool Reply(SOCKET s, const std::string& text) {
  std::string line = text + "\r\n";
  return ProbeSendAll(s, line.data(), line.size());
}

SOCKET AcceptData(SOCKET& pasv) {
  if (pasv == INVALID_SOCKET) return INVALID_SOCKET;
  SOCKET d = accept(pasv, nullptr, nullptr);
  closesocket(pasv);
  pasv = INVALID_SOCKET;
  return d;
}

void Store(SOCKET d, const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  char* buf = new char[ProbeChunk];
  int k;
  while ((k = recv(d, buf, ProbeChunk, 0)) > 0) {
    DWORD w;
    WriteFile(f, buf, static_cast<DWORD>(k), &w, nullptr);
  }
  delete[] buf;
  CloseHandle(f);
}

void Send(SOCKET d, const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  char* buf = new char[ProbeChunk];
  DWORD got;
  while (ReadFile(f, buf, ProbeChunk, &got, nullptr) && got > 0) {
    if (!ProbeSendAll(d, buf, got)) break;
  }
  delete[] buf;
  CloseHandle(f);
}

void List(SOCKET d) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((Dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string out;
  do {
    char name[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, fd.cFileName, -1, name, sizeof(name), nullptr, nullptr);
    out += "-rw-r--r-- 1 owner group 0 Jan 01 00:00 ";
    out += name;
    out += "\r\n";
    if (out.size() >= ProbeChunk && !ProbeSendAll(d, out.data(), out.size())) break;
    if (out.size() >= ProbeChunk) out.clear();
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  ProbeSendAll(d, out.data(), out.size());
}

void Command(SOCKET s, SOCKET& pasv, const std::string& line) {
  std::string word = line.substr(0, line.find(' '));
  std::string arg = line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
  if (word == "USER") {
    Reply(s, "331 ok");
  } else if (word == "PASS") {
    Reply(s, "230 ok");
  } else if (word == "PASV") {
    if (pasv != INVALID_SOCKET) closesocket(pasv);
    int port = 0;
    pasv = ProbeListen(0, 1, &port);
    Reply(s, "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
                 ")");
  } else if (word == "STOR" || word == "RETR" || word == "LIST") {
    SOCKET d = AcceptData(pasv);
    Reply(s, "150 ok");
    std::wstring path = Dir + L"\\" + ProbeWide(arg.c_str());
    if (word == "STOR") Store(d, path);
    if (word == "RETR") Send(d, path);
    if (word == "LIST") List(d);
    closesocket(d);
    Reply(s, "226 ok");
  } else {
    Reply(s, "200 ok");
  }
}

unsigned __stdcall Session(void* arg) {
  SOCKET s = static_cast<SOCKET>(reinterpret_cast<uintptr_t>(arg));
  SOCKET pasv = INVALID_SOCKET;
  Reply(s, "220 drop");
  std::string pending;
  char buf[2048];
  int k;
  while ((k = recv(s, buf, sizeof(buf), 0)) > 0) {
    pending.append(buf, static_cast<size_t>(k));
    size_t lf;
    while ((lf = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Command(s, pasv, line);
    }
  }
  if (pasv != INVALID_SOCKET) closesocket(pasv);
  shutdown(s, SD_BOTH);
  closesocket(s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: probe_drop PORT DIR\n");
    return 1;
  }
  Dir = ProbeWide(argv[2]);
  ProbeStartWinsock();
  int port = 0;
  SOCKET listener = ProbeListen(atoi(argv[1]), SOMAXCONN, &port);
  ProbeReady(port);
  for (;;) {
    SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) ProbeFail("accept");
    uintptr_t h = _beginthreadex(nullptr, 0, Session, reinterpret_cast<void*>(static_cast<uintptr_t>(s)), 0, nullptr);
    if (!h) ProbeFail("_beginthreadex");
    CloseHandle(reinterpret_cast<HANDLE>(h));
  }
}
