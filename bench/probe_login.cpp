// Ceiling of a login: accept, start a thread per connection, greet, read one line,
// answer and close. Usage: probe_login PORT COUNT (exits after COUNT connections)
#include <process.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "probe_common.h"

namespace {

std::atomic<int> Live{0};

unsigned __stdcall Session(void* arg) {
  SOCKET s = static_cast<SOCKET>(reinterpret_cast<uintptr_t>(arg));
  static const char kGreeting[] = "220 ready\r\n";
  static const char kAnswer[] = "331 ok\r\n";
  ProbeSendAll(s, kGreeting, sizeof(kGreeting) - 1);
  char buf[2048];
  int have = 0;
  for (;;) {
    int k = recv(s, buf + have, static_cast<int>(sizeof(buf)) - have, 0);
    if (k <= 0) break;
    have += k;
    if (memchr(buf, '\n', static_cast<size_t>(have)) || have == static_cast<int>(sizeof(buf))) {
      ProbeSendAll(s, kAnswer, sizeof(kAnswer) - 1);
      break;
    }
  }
  closesocket(s);
  --Live;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: probe_login PORT COUNT\n");
    return 1;
  }
  const int count = atoi(argv[2]);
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
    uintptr_t h = _beginthreadex(nullptr, 0, Session, reinterpret_cast<void*>(static_cast<uintptr_t>(s)), 0, nullptr);
    if (!h) ProbeFail("_beginthreadex");
    CloseHandle(reinterpret_cast<HANDLE>(h));
  }
  for (int i = 0; i < 2000 && Live.load() > 0; ++i) Sleep(5);
  closesocket(listener);
  printf("seconds=%.4f logins=%d\n", ProbeNow() - t0, count);
  return 0;
}
