// Ceiling of small uploads: per file a fresh listener, one accepted connection, a new
// file, its bytes in 64 KiB receives, both closed; one thread per client as the
// server runs them. Control protocol (see ftp_client.c rawupload): "F\n" -> "P port\n",
// data, then "K\n" once the file is closed.
// Usage: probe_smallfiles PORT DIR CLIENTS
#include <process.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "probe_common.h"

namespace {

std::wstring Folder;
std::atomic<int> NextClient{0};
std::atomic<long long> Files{0};

bool ReadRequest(SOCKET s) {
  char c;
  for (;;) {
    if (recv(s, &c, 1, 0) != 1) return false;
    if (c == '\n') return true;
  }
}

void ReceiveOneFile(SOCKET control, int client, int index) {
  int port = 0;
  SOCKET listener = ProbeListen(0, 1, &port);
  char reply[32];
  int n = snprintf(reply, sizeof(reply), "P %d\n", port);
  if (!ProbeSendAll(control, reply, static_cast<size_t>(n))) ProbeFail("send");
  SOCKET data = accept(listener, nullptr, nullptr);
  if (data == INVALID_SOCKET) ProbeFail("accept");
  wchar_t name[64];
  _snwprintf(name, 64, L"\\p%02d_%05d.jpg", client, index);
  std::wstring path = Folder + name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ProbeFail("CreateFileW");
  std::vector<char> buf(ProbeChunk);  // per transfer, as the server takes it
  int k;
  while ((k = recv(data, buf.data(), ProbeChunk, 0)) > 0) {
    DWORD written = 0;
    if (!WriteFile(file, buf.data(), static_cast<DWORD>(k), &written, nullptr)) ProbeFail("WriteFile");
  }
  CloseHandle(file);
  closesocket(data);
  closesocket(listener);
  if (!ProbeSendAll(control, "K\n", 2)) ProbeFail("send");
  ++Files;
}

unsigned __stdcall ClientThread(void* arg) {
  SOCKET control = static_cast<SOCKET>(reinterpret_cast<uintptr_t>(arg));
  // Two answers in a row ("P", then "K") would otherwise wait for a delayed ACK.
  BOOL noDelay = TRUE;
  setsockopt(control, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
  int client = NextClient++;
  for (int i = 0; ReadRequest(control); ++i) ReceiveOneFile(control, client, i);
  closesocket(control);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: probe_smallfiles PORT DIR CLIENTS\n");
    return 1;
  }
  Folder = ProbeWide(argv[2]);
  const int clients = atoi(argv[3]);
  ProbeStartWinsock();
  int port = 0;
  SOCKET listener = ProbeListen(atoi(argv[1]), SOMAXCONN, &port);
  ProbeReady(port);
  std::vector<HANDLE> threads;
  double t0 = 0;
  for (int i = 0; i < clients; ++i) {
    SOCKET control = accept(listener, nullptr, nullptr);
    if (control == INVALID_SOCKET) ProbeFail("accept");
    if (i == 0) t0 = ProbeNow();
    uintptr_t h = _beginthreadex(nullptr, 0, ClientThread, reinterpret_cast<void*>(static_cast<uintptr_t>(control)), 0,
                                 nullptr);
    if (!h) ProbeFail("_beginthreadex");
    threads.push_back(reinterpret_cast<HANDLE>(h));
  }
  for (HANDLE h : threads) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  closesocket(listener);
  printf("seconds=%.4f files=%lld\n", ProbeNow() - t0, Files.load());
  return 0;
}
