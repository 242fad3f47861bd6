// Ceiling of a login: accept, run each connection on a thread of its own, greet, answer
// each of LINES lines (default 1) as it comes and close.
// Usage: probe_login PORT COUNT [LINES [thread|pool]] (exits after COUNT connections)
//   thread (default): a new thread per connection;
//   pool: the system thread pool (TrySubmitThreadpoolCallback, CallbackMayRunLong in the
//         callback), so a finished connection's thread serves the next one.
// Prints the process's CPU time as well, so the two ways of starting a session compare.
#include <process.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "probe_common.h"

namespace {

std::atomic<int> Live{0};
int LinesPerLogin = 1;

void Serve(SOCKET s) {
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
}

unsigned __stdcall Session(void* arg) {
  Serve(static_cast<SOCKET>(reinterpret_cast<uintptr_t>(arg)));
  return 0;
}

void CALLBACK PooledSession(PTP_CALLBACK_INSTANCE instance, void* arg) {
  CallbackMayRunLong(instance);
  Serve(static_cast<SOCKET>(reinterpret_cast<uintptr_t>(arg)));
}

double ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ms = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
  };
  return ms(kernel) + ms(user);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    fprintf(stderr, "usage: probe_login PORT COUNT [LINES [thread|pool]]\n");
    return 1;
  }
  const int count = atoi(argv[2]);
  if (argc >= 4) LinesPerLogin = atoi(argv[3]);
  const bool pooled = argc == 5 && strcmp(argv[4], "pool") == 0;
  ProbeStartWinsock();
  int port = 0;
  SOCKET listener = ProbeListen(atoi(argv[1]), SOMAXCONN, &port);
  ProbeReady(port);
  double t0 = 0;
  double cpu0 = 0;
  for (int i = 0; i < count; ++i) {
    SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) ProbeFail("accept");
    if (i == 0) {
      t0 = ProbeNow();
      cpu0 = ProcessCpuMs();
    }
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
  const double seconds = ProbeNow() - t0;
  printf("seconds=%.4f logins=%d cpu_ms_per_login=%.3f\n", seconds, count, (ProcessCpuMs() - cpu0) / count);
  return 0;
}
