// Reference walker for the cleanup benchmark: the same enumeration and delete calls as the
// by-age run, with no logging, heap or flags, so its rate is the ceiling under this platform.
//
//   probe_walkdelete ROOT DAYS   delete files last written more than DAYS days ago; prints
//                                "scanned N deleted N seconds S"
//   probe_walkdelete list DIR    time the first FindFirstFileW on DIR; prints "seconds S"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fileinfo.h"

namespace {

std::wstring Widen(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  return w;
}

void Walk(const std::wstring& folder, uint64_t cutoff, long long& scanned, long long& deleted) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const wchar_t* n = fd.cFileName;
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    std::wstring full = folder + L"\\" + n;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Walk(full, cutoff, scanned, deleted);
    } else {
      ++scanned;
      if (FileTimeTicks(fd.ftLastWriteTime) < cutoff && DeleteFileW(full.c_str())) ++deleted;
    }
  } while (FindNextFileW(find, &fd));
  FindClose(find);
}

double Seconds(const LARGE_INTEGER& a, const LARGE_INTEGER& b) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: probe_walkdelete ROOT DAYS | list DIR\n");
    return 2;
  }
  LARGE_INTEGER t0, t1;
  if (std::string(argv[1]) == "list") {
    WIN32_FIND_DATAW fd;
    QueryPerformanceCounter(&t0);
    HANDLE find = FindFirstFileW((Widen(argv[2]) + L"\\*").c_str(), &fd);
    QueryPerformanceCounter(&t1);
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    printf("seconds %.3f\n", Seconds(t0, t1));
    return 0;
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t cutoff = FileTimeTicks(now) - static_cast<uint64_t>(atoi(argv[2])) * 864000000000ULL;
  long long scanned = 0, deleted = 0;
  QueryPerformanceCounter(&t0);
  Walk(Widen(argv[1]), cutoff, scanned, deleted);
  QueryPerformanceCounter(&t1);
  printf("scanned %lld deleted %lld seconds %.3f\n", scanned, deleted, Seconds(t0, t1));
  return 0;
}
