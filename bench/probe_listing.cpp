// Ceiling of a listing: enumerate one folder, format the long (or names-only) lines,
// convert them to UTF-8 and send them in 64 KiB pieces to one accepted connection.
// Usage: probe_listing PORT DIR [names]
#include <cstdlib>
#include <cstring>
#include <string>

#include "probe_common.h"

namespace {

const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                  L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};

size_t FormatLine(const WIN32_FIND_DATAW& fd, bool namesOnly, wchar_t* line, size_t cap) {
  int n;
  if (namesOnly) {
    n = _snwprintf(line, cap - 1, L"%s\r\n", fd.cFileName);
  } else {
    FILETIME local;
    SYSTEMTIME t = {};
    FileTimeToLocalFileTime(&fd.ftLastWriteTime, &local);
    FileTimeToSystemTime(&local, &t);
    unsigned long long size = (static_cast<unsigned long long>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    const bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    n = _snwprintf(line, cap - 1, L"%s 1 owner group %10llu %s %02d %02d:%02d %s\r\n",
                   dir ? L"drwxr-xr-x" : L"-rw-r--r--", size, kMonths[(t.wMonth + 11) % 12], t.wDay, t.wHour,
                   t.wMinute, fd.cFileName);
  }
  return n < 0 ? cap - 1 : static_cast<size_t>(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: probe_listing PORT DIR [names]\n");
    return 1;
  }
  const std::wstring pattern = ProbeWide(argv[2]) + L"\\*";
  const bool namesOnly = argc > 3 && strcmp(argv[3], "names") == 0;
  ProbeStartWinsock();
  int port = 0;
  SOCKET listener = ProbeListen(atoi(argv[1]), 1, &port);
  ProbeReady(port);
  SOCKET data = accept(listener, nullptr, nullptr);
  if (data == INVALID_SOCKET) ProbeFail("accept");
  double t0 = ProbeNow();

  std::string out;
  out.reserve(ProbeChunk + 4096);
  unsigned long long lines = 0;
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(pattern.c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    wchar_t line[1024];
    char utf8[4096];
    do {
      if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
      size_t n = FormatLine(fd, namesOnly, line, 1024);
      int bytes = WideCharToMultiByte(CP_UTF8, 0, line, static_cast<int>(n), utf8, sizeof(utf8), nullptr, nullptr);
      out.append(utf8, static_cast<size_t>(bytes));
      ++lines;
      if (out.size() >= static_cast<size_t>(ProbeChunk)) {
        if (!ProbeSendAll(data, out.data(), out.size())) break;
        out.clear();
      }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  if (!out.empty()) ProbeSendAll(data, out.data(), out.size());
  closesocket(data);
  closesocket(listener);
  printf("seconds=%.4f lines=%llu\n", ProbeNow() - t0, lines);
  return 0;
}
