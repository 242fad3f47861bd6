// Ceiling of a login: accept, start a thread per connection, greet, answer each of
// LINES lines (default 1) as it comes and close.
// Usage: probe_login PORT COUNT [LINES] (exits after COUNT connections)
#include <process.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "probe_common.h"

namespace {

std::atomic<int> Live{0};
int LinesPerLogin = 1;

unsigned __stdcall Session(void* arg) {
  SOCKET s = static_cast<SOCKET>(reinterpret_cast<uintptr_t>(arg));
  static const char kGreeting[] = "220 ready\r\n";
  static const char kAnswer[] = "331 ok\r\n";
  ProbeSendAll(s, kGreeting, sizeof(kGreeting) - 1);
  char buf[2048];
  int have = 0;
  int answered = 0;
  while (answered < LinesPerLogin) {
    int k = recv(s, buf + have, static_cast<int>(sizeof(buf)) - have, 0);
    if (k <= 0) break;
    have += k;
    char* end;
    while (answered < LinesPerLogin && (end = static_cast<char*>(memchr(buf, '\n', static_cast<size_t>(have))))) {
      ProbeSendAll(s, kAnswer, sizeof(kAnswer) - 1);
      ++answered;
      const int used = static_cast<int>(end - buf) + 1;
      memmove(buf, end + 1, static_cast<size_t>(have - used));
      have -= used;
    }
    if (have == static_cast<int>(sizeof(buf))) have = 0;
  }
  closesocket(s);
  --Live;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: probe_login PORT COUNT [LINES]\n");
    return 1;
  }
  const int count = atoi(argv[2]);
  if (argc == 4) LinesPerLogin = atoi(argv[3]);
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
