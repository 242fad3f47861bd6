// Ceilings of the TLS rows: only the TLS work of Tavix's encrypted sessions over loopback, with
// Tavix's own TLS layer (ftp/tls.h: its library configurations, 64 KB buffered receive, gathered
// sends) and TCP_NODELAY as Tavix sets it. `--pair CRT KEY` (PEM files) gives the certificate and
// key, as the bench gives Tavix; without it a self-signed RSA-2048 pair is made at the start.
//   probe_tls handshake PORT COUNT       COUNT connections in turn: the server side of a full
//                                        handshake, then read until the client's close_notify
//   probe_tls recv|send PORT PATH        one connection's handshake (data configuration), then
//                                        its bytes to a file, or a file to it, in 64 KiB pieces
//   probe_tls small PORT DIR CLIENTS     probe_smallfiles under TLS: each client's control
//                                        connection is TLS, each file's connection a data handshake
// The client is ftp_client's `tls rawhandshake`, `tls rawsend` / `tls rawrecv`, `tls rawupload`.
#include <process.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ftp/tls.h"
#include "ftp/tlscert.h"
#include "probe_common.h"

namespace {

std::shared_ptr<TlsServer> Server;
std::wstring Folder;
std::atomic<int> NextClient{0};

void NoDelay(SOCKET s) {
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
}

SOCKET AcceptSecured(SOCKET listener, TlsRole role) {
  SOCKET s = accept(listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) ProbeFail("accept");
  NoDelay(s);
  if (!AcceptTls(*Server, s, role).Ok) ProbeFail("handshake");
  return s;
}

void SendText(SOCKET s, const char* text, size_t len) {
  bool handled = false;
  if (!TlsSendAll(s, text, len, &handled)) ProbeFail("send");
}

// Socket to file until the client's close_notify; the bytes taken.
unsigned long long ReceiveToFile(SOCKET data, const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ProbeFail("CreateFileW");
  std::vector<char> buf(ProbeChunk);
  unsigned long long bytes = 0;
  int k;
  while ((k = ReceiveOn(data, buf.data(), ProbeChunk)) > 0) {
    DWORD written = 0;
    if (!WriteFile(file, buf.data(), static_cast<DWORD>(k), &written, nullptr)) ProbeFail("WriteFile");
    bytes += written;
  }
  if (k < 0 || EndedWithoutCloseNotify(data)) ProbeFail("receive (no close_notify)");
  CloseHandle(file);
  return bytes;
}

unsigned long long SendFromFile(SOCKET data, const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ProbeFail("CreateFileW");
  std::vector<char> buf(ProbeChunk);
  unsigned long long bytes = 0;
  DWORD got = 0;
  while (ReadFile(file, buf.data(), ProbeChunk, &got, nullptr) && got > 0) {
    SendText(data, buf.data(), got);
    bytes += got;
  }
  CloseHandle(file);
  return bytes;
}

int Handshakes(SOCKET listener, int count) {
  double t0 = ProbeNow();
  for (int i = 0; i < count; ++i) {
    SOCKET s = AcceptSecured(listener, TlsRole::Control);
    char c;
    while (ReceiveOn(s, &c, 1) > 0) {
    }
    DropThreadTls();
    closesocket(s);
  }
  printf("seconds=%.4f handshakes=%d\n", ProbeNow() - t0, count);
  return 0;
}

int Transfer(SOCKET listener, bool receive, const std::wstring& path) {
  SOCKET data = accept(listener, nullptr, nullptr);
  if (data == INVALID_SOCKET) ProbeFail("accept");
  double t0 = ProbeNow();
  NoDelay(data);
  if (!AcceptTls(*Server, data, TlsRole::Data).Ok) ProbeFail("handshake");
  unsigned long long bytes = receive ? ReceiveToFile(data, path) : SendFromFile(data, path);
  CloseDataTls();
  closesocket(data);
  printf("seconds=%.4f bytes=%llu\n", ProbeNow() - t0, bytes);
  return 0;
}

bool ReadRequest(SOCKET s) {
  char c;
  for (;;) {
    if (ReceiveOn(s, &c, 1) != 1) return false;
    if (c == '\n') return true;
  }
}

unsigned __stdcall SmallFilesClient(void* arg) {
  SOCKET listener = static_cast<SOCKET>(reinterpret_cast<uintptr_t>(arg));
  SOCKET control = AcceptSecured(listener, TlsRole::Control);
  const int client = NextClient++;
  for (int i = 0; ReadRequest(control); ++i) {
    int port = 0;
    SOCKET dataListener = ProbeListen(0, 1, &port);
    char reply[32];
    const int n = snprintf(reply, sizeof(reply), "P %d\n", port);
    SendText(control, reply, static_cast<size_t>(n));
    SOCKET data = AcceptSecured(dataListener, TlsRole::Data);
    wchar_t name[64];
    _snwprintf(name, 64, L"\\p%02d_%05d.jpg", client, i);
    ReceiveToFile(data, Folder + name);
    CloseDataTls();
    closesocket(data);
    closesocket(dataListener);
    SendText(control, "K\n", 2);
  }
  DropThreadTls();
  closesocket(control);
  return 0;
}

// Each client's control connection is accepted on its own thread, so handshakes overlap as in Tavix.
int SmallFiles(SOCKET listener, int clients) {
  std::vector<HANDLE> threads;
  double t0 = ProbeNow();
  for (int i = 0; i < clients; ++i) {
    threads.push_back(reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, SmallFilesClient, reinterpret_cast<void*>(listener), 0, nullptr)));
  }
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  printf("seconds=%.4f clients=%d\n", ProbeNow() - t0, clients);
  return 0;
}

std::string ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ProbeFail("reading the certificate or key");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string cert, key;
  if (argc > 3 && strcmp(argv[1], "--pair") == 0) {
    cert = ReadWhole(argv[2]);
    key = ReadWhole(argv[3]);
    argv += 3;
    argc -= 3;
  } else if (!MakeSelfSigned(L"localhost", {0x7F000001UL}, "20260101000000", &cert, &key)) {
    ProbeFail("MakeSelfSigned");
  }
  const bool transfer = argc == 4 && (strcmp(argv[1], "recv") == 0 || strcmp(argv[1], "send") == 0);
  const bool handshake = argc == 4 && strcmp(argv[1], "handshake") == 0;
  const bool small = argc == 5 && strcmp(argv[1], "small") == 0;
  if (!transfer && !handshake && !small) {
    fprintf(stderr, "usage: probe_tls [--pair CRT KEY] handshake PORT COUNT | recv|send PORT PATH | "
                    "small PORT DIR CLIENTS\n");
    return 1;
  }
  std::wstring why;
  Server = MakeTlsServer(cert, key, false, &why);
  if (!Server) ProbeFail("MakeTlsServer");
  ProbeStartWinsock();
  int port = 0;
  SOCKET listener = ProbeListen(atoi(argv[2]), SOMAXCONN, &port);
  ProbeReady(port);
  int result = 0;
  if (handshake) result = Handshakes(listener, atoi(argv[3]));
  if (transfer) result = Transfer(listener, strcmp(argv[1], "recv") == 0, ProbeWide(argv[3]));
  if (small) {
    Folder = ProbeWide(argv[3]);
    result = SmallFiles(listener, atoi(argv[4]));
  }
  closesocket(listener);
  return result;
}
