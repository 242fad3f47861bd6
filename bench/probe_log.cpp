// Cost of the operation log alone: LogLine called COUNT times with lines shaped like
// those of a small upload (command, command, upload), from THREADS threads, into
// DIR\Tavix.log. Usage: probe_log DIR COUNT [THREADS]
#include <process.h>

#include <cstdlib>
#include <vector>

#include "log/log.h"
#include "probe_common.h"
#include "settings/settings.h"

namespace {

int PerThread = 0;

unsigned __stdcall Logger(void* arg) {
  const int id = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
  for (int i = 0; i < PerThread; ++i) {
    switch (i % 3) {
      case 0:
        LogLine(L"[命令] %s:%d > %s %s", L"127.0.0.1", 40000 + id, L"PASV", L"");
        break;
      case 1:
        LogLine(L"[命令] %s:%d > %s %s", L"127.0.0.1", 40000 + id, L"STOR", L"sf_tavix_8/c01_00042.jpg");
        break;
      default:
        LogLine(L"[上传] %s -> %s (%llu 字节)", L"127.0.0.1", L"Z:\\tmp\\tavix_bench\\data\\sf_tavix_8\\c01_00042.jpg",
                204800ull);
        break;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: probe_log DIR COUNT [THREADS]\n");
    return 1;
  }
  AppSettings.LogPath = ProbeWide(argv[1]) + L"\\Tavix.log";
  const int count = atoi(argv[2]);
  const int threads = argc > 3 ? atoi(argv[3]) : 1;
  PerThread = count / (threads > 0 ? threads : 1);
  LogInit();
  double t0 = ProbeNow();
  std::vector<HANDLE> handles;
  for (int i = 0; i < threads; ++i) {
    uintptr_t h = _beginthreadex(nullptr, 0, Logger, reinterpret_cast<void*>(static_cast<uintptr_t>(i)), 0, nullptr);
    if (!h) ProbeFail("_beginthreadex");
    handles.push_back(reinterpret_cast<HANDLE>(h));
  }
  for (HANDLE h : handles) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  double seconds = ProbeNow() - t0;
  printf("seconds=%.4f lines=%d us_per_line=%.1f\n", seconds, PerThread * threads,
         seconds * 1e6 / (PerThread * threads > 0 ? PerThread * threads : 1));
  return 0;
}
