// Shared bits of the ceiling probes: a loopback listener, whole sends, a clock and
// the READY handshake ftp_bench.py waits for before it starts the client.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>

inline constexpr int ProbeChunk = 65536;

inline void ProbeFail(const char* what) {
  fprintf(stderr, "probe: %s failed (%d / %lu)\n", what, WSAGetLastError(), GetLastError());
  fflush(stderr);
  ExitProcess(2);
}

inline void ProbeStartWinsock() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) ProbeFail("WSAStartup");
}

// Listens on 127.0.0.1:`port` (0: the system picks); the bound port goes to *bound.
inline SOCKET ProbeListen(int port, int backlog, int* bound) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) ProbeFail("socket");
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) ProbeFail("bind");
  if (listen(s, backlog) != 0) ProbeFail("listen");
  int len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  if (bound) *bound = ntohs(a.sin_port);
  return s;
}

inline bool ProbeSendAll(SOCKET s, const char* p, size_t n) {
  while (n > 0) {
    int k = send(s, p, static_cast<int>(n > 1 << 30 ? 1 << 30 : n), 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

inline void ProbeReady(int port) {
  printf("READY %d\n", port);
  fflush(stdout);
}

inline double ProbeNow() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

inline std::wstring ProbeWide(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  return w;
}
