// Cost of watching the control connection for ABOR during a transfer. Sends N MiB
// (default 1024) over a loopback data connection in 64 KiB chunks, once plainly and
// once with the transfer's between-chunk check, alternating for three rounds, and
// prints the best time of each, the number of real looks at the control socket and
// the cost of one look. Usage: probe_abortpoll [MiB]
#include <cstdlib>
#include <thread>
#include <vector>

#include "ftp/sessionstate.h"
#include "ftp/transferctl.h"
#include "probe_common.h"

namespace {

void ConnectedPair(SOCKET* server, SOCKET* client) {
  int port = 0;
  SOCKET listener = ProbeListen(0, 1, &port);
  *client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ProbeFail("connect");
  *server = accept(listener, nullptr, nullptr);
  if (*server == INVALID_SOCKET) ProbeFail("accept");
  closesocket(listener);
}

// One transfer of `chunks` chunks; returns seconds and counts the real looks.
double Transfer(FtpSession& s, bool watch, unsigned long long chunks, unsigned long long* looks) {
  SOCKET data, reader;
  ConnectedPair(&data, &reader);
  std::thread drain([reader] {
    std::vector<char> buf(ProbeChunk);
    while (recv(reader, buf.data(), ProbeChunk, 0) > 0) {
    }
  });
  std::vector<char> chunk(ProbeChunk, 'x');
  AbortWatch abortWatch;
  *looks = 0;
  double t0 = ProbeNow();
  for (unsigned long long i = 0; i < chunks; ++i) {
    if (watch) {
      ULONGLONG before = abortWatch.NextPoll;
      if (AbortRequested(s, abortWatch)) ProbeFail("unexpected ABOR");
      if (abortWatch.NextPoll != before) ++*looks;
    }
    if (!ProbeSendAll(data, chunk.data(), chunk.size())) ProbeFail("send");
  }
  closesocket(data);
  drain.join();
  double took = ProbeNow() - t0;
  closesocket(reader);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long mib = argc > 1 ? strtoull(argv[1], nullptr, 10) : 1024;
  ProbeStartWinsock();
  FtpSession s;
  SOCKET control, controlClient;
  ConnectedPair(&control, &controlClient);
  s.Socket.reset(control);

  const int lookCalls = 20000;
  double t0 = ProbeNow();
  for (int i = 0; i < lookCalls; ++i) AbortPending(s);
  double lookUs = (ProbeNow() - t0) / lookCalls * 1e6;
  const int throttledCalls = 1000000;
  AbortWatch idle;
  idle.NextPoll = ~0ULL;  // never due: what the check costs between looks
  t0 = ProbeNow();
  for (int i = 0; i < throttledCalls; ++i) AbortRequested(s, idle);
  double skipUs = (ProbeNow() - t0) / throttledCalls * 1e6;

  unsigned long long chunks = mib * 1024 * 1024 / ProbeChunk;
  double plain = 1e30, watched = 1e30;
  unsigned long long looks = 0, unused = 0;
  for (int round = 0; round < 3; ++round) {
    double p = Transfer(s, false, chunks, &unused);
    unsigned long long n = 0;
    double w = Transfer(s, true, chunks, &n);
    if (p < plain) plain = p;
    if (w < watched) {
      watched = w;
      looks = n;
    }
  }
  printf("look_us=%.2f skip_us=%.4f mib=%llu plain_s=%.3f watched_s=%.3f looks=%llu\n", lookUs, skipUs, mib, plain,
         watched, looks);
  printf("measured_share=%.2f%% computed_share=%.3f%%\n", (watched - plain) / plain * 100.0,
         (looks * lookUs + (chunks - looks) * skipUs) / 1e6 / plain * 100.0);
  closesocket(controlClient);
  return 0;
}
