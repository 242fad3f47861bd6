// Ceiling of one big transfer: socket to file ("recv") or file to socket ("send") in
// 64 KiB chunks, nothing else. Usage: probe_transfer recv|send PORT PATH
#include <cstdlib>
#include <cstring>
#include <vector>

#include "probe_common.h"

// Serves a single connection: it listens, reports the port, accepts one peer, then moves the bytes
// through one reused buffer and prints the elapsed time and byte count.
int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: probe_transfer recv|send PORT PATH\n");
    return 1;
  }
  // Any word other than "recv" selects sending.
  const bool receive = strcmp(argv[1], "recv") == 0;
  const std::wstring path = ProbeWide(argv[3]);
  ProbeStartWinsock();
  int port = 0;
  SOCKET listener = ProbeListen(atoi(argv[2]), 1, &port);
  ProbeReady(port);
  SOCKET data = accept(listener, nullptr, nullptr);
  if (data == INVALID_SOCKET) ProbeFail("accept");
  // The clock starts only once a peer is connected, so waiting for it is not counted; opening the
  // file is.
  double t0 = ProbeNow();

  std::vector<char> buf(ProbeChunk);
  unsigned long long bytes = 0;
  HANDLE file = receive ? CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                        : CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ProbeFail("CreateFileW");
  if (receive) {
    int k;
    // The peer ends the transfer by closing its side, which makes recv return 0.
    while ((k = recv(data, buf.data(), ProbeChunk, 0)) > 0) {
      DWORD written = 0;
      if (!WriteFile(file, buf.data(), static_cast<DWORD>(k), &written, nullptr)) ProbeFail("WriteFile");
      bytes += written;
    }
  } else {
    DWORD got = 0;
    // At end of file ReadFile succeeds with got at 0, so the second test ends the loop: 150000
    // bytes arrive as 65536, 65536, 18928, then 0.
    while (ReadFile(file, buf.data(), ProbeChunk, &got, nullptr) && got > 0) {
      if (!ProbeSendAll(data, buf.data(), got)) ProbeFail("send");
      bytes += got;
    }
  }
  CloseHandle(file);
  closesocket(data);
  closesocket(listener);
  // Read after the handles are closed, so the time includes closing them.
  printf("seconds=%.4f bytes=%llu\n", ProbeNow() - t0, bytes);
  return 0;
}
