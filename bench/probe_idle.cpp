// Ceiling of an idle session's memory: accept, a thread per connection that greets and
// then blocks in recv until the client closes. ftp_bench.py reads this process's
// resident size before and after the connections arrive.
// Usage: probe_idle PORT COUNT (exits once COUNT connections have come and gone)
#include <process.h>

#include <cstdlib>
#include <vector>

#include "probe_common.h"

namespace {

unsigned __stdcall Session(void* arg) {
  SOCKET s = static_cast<SOCKET>(reinterpret_cast<uintptr_t>(arg));
  static const char kGreeting[] = "220 idle\r\n";
  ProbeSendAll(s, kGreeting, sizeof(kGreeting) - 1);
  char buf[2048];
  while (recv(s, buf, sizeof(buf), 0) > 0) {
  }
  closesocket(s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: probe_idle PORT COUNT\n");
    return 1;
  }
  const int count = atoi(argv[2]);
  ProbeStartWinsock();
  int port = 0;
  SOCKET listener = ProbeListen(atoi(argv[1]), SOMAXCONN, &port);
  ProbeReady(port);
  std::vector<HANDLE> threads;
  for (int i = 0; i < count; ++i) {
    SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) ProbeFail("accept");
    uintptr_t h = _beginthreadex(nullptr, 0, Session, reinterpret_cast<void*>(static_cast<uintptr_t>(s)), 0, nullptr);
    if (!h) ProbeFail("_beginthreadex");
    threads.push_back(reinterpret_cast<HANDLE>(h));
  }
  for (HANDLE h : threads) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  closesocket(listener);
  printf("sessions=%d\n", count);
  return 0;
}
