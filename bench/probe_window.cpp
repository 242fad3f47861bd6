// Window responsiveness probe for the benchmarks: how long the main window takes to answer.
//
//   probe_window PID SECONDS [INTERVAL_MS [LOG NEEDLE]]
//                                            WM_GETTEXT to the process's TavixServerWnd every
//                                            INTERVAL_MS (default 20) for SECONDS, or until the
//                                            file LOG holds NEEDLE (UTF-8); prints
//                                            "samples N worst_ms W p99_ms P mean_ms M over100 K failed F"
//   probe_window clickafter PID ID N LOG NEEDLE COUNT
//                                            once the file LOG holds NEEDLE (UTF-8) COUNT times,
//                                            BM_CLICK the child ID N times; reacts within a few ms,
//                                            which a fresh tavixctl start cannot
//   probe_window heartbeat PID SECONDS       reads Beat of the process's guard section every 10 ms for
//                                            SECONDS; prints "beats N longest_gap_ms G" (the longest time
//                                            Beat stood still, the stretch after its last change included)
//   probe_window listtail PID SECONDS NEEDLE polls the last line of the log list every 5 ms until it
//                                            contains NEEDLE (UTF-8); prints "caught_up_ms T" (-1: not
//                                            within SECONDS), counted from the probe's "ready" line
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct FindCtx {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindTop(HWND h, LPARAM lp) {
  FindCtx* ctx = reinterpret_cast<FindCtx*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  if (pid != ctx->pid || wcscmp(cls, L"TavixServerWnd") != 0) return TRUE;
  ctx->found = h;
  return FALSE;
}

double Ms(const LARGE_INTEGER& a, const LARGE_INTEGER& b) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return 1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

HWND MainOf(DWORD pid) {
  FindCtx ctx{pid, nullptr};
  EnumWindows(FindTop, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

std::string ReadAll(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::string();
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(f);
  return out;
}

int ClickAfter() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 8) return 2;
  HWND main = MainOf(wcstoul(argv[2], nullptr, 10));
  HWND ctl = main ? GetDlgItem(main, _wtoi(argv[3])) : nullptr;
  if (!ctl) {
    fprintf(stderr, "control not found\n");
    return 1;
  }
  const int clicks = _wtoi(argv[4]);
  const std::wstring log = argv[5];
  const int want = _wtoi(argv[7]);
  char needle[512] = {};
  WideCharToMultiByte(CP_UTF8, 0, argv[6], -1, needle, sizeof needle - 1, nullptr, nullptr);
  const std::string n(needle);
  printf("ready\n");
  fflush(stdout);
  for (int waited = 0; waited < 60000; waited += 2) {
    std::string text = ReadAll(log);
    int seen = 0;
    for (size_t at = text.find(n); at != std::string::npos; at = text.find(n, at + n.size())) ++seen;
    if (seen >= want) {
      for (int i = 0; i < clicks; ++i) SendMessageW(ctl, BM_CLICK, 0, 0);
      return 0;
    }
    Sleep(2);
  }
  fprintf(stderr, "needle not seen\n");
  return 1;
}

int Heartbeat(DWORD pid, double seconds) {
  wchar_t name[64];
  _snwprintf(name, 64, L"Local\\Tavix_HB_%lu", pid);
  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
  const volatile DWORD* beat =
      section ? static_cast<const volatile DWORD*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 4)) : nullptr;
  if (!beat) {
    fprintf(stderr, "no heartbeat section\n");
    return 1;
  }
  LARGE_INTEGER start, now, changed;
  QueryPerformanceCounter(&start);
  changed = start;
  DWORD last = *beat;
  long beats = 0;
  double longest = 0;
  for (;;) {
    Sleep(10);
    QueryPerformanceCounter(&now);
    const double still = Ms(changed, now);
    if (*beat != last) {
      last = *beat;
      ++beats;
      changed = now;
    }
    if (still > longest) longest = still;
    if (Ms(start, now) > seconds * 1000) break;
  }
  UnmapViewOfFile(const_cast<DWORD*>(beat));
  CloseHandle(section);
  printf("beats %ld longest_gap_ms %.0f\n", beats, longest);
  return 0;
}

int ListTail(DWORD pid, double seconds) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  HWND main = MainOf(pid);
  HWND list = main ? GetDlgItem(main, 1020) : nullptr;
  if (!argv || argc < 5 || !list) {
    fprintf(stderr, "log list not found\n");
    return 1;
  }
  const std::wstring needle = argv[4];
  printf("ready\n");
  fflush(stdout);
  LARGE_INTEGER start, now;
  QueryPerformanceCounter(&start);
  std::wstring text;
  for (;;) {
    DWORD_PTR count = 0, len = 0;
    if (SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_NORMAL, 5000, &count) && count > 0 &&
        SendMessageTimeoutW(list, LB_GETTEXTLEN, count - 1, 0, SMTO_NORMAL, 5000, &len) && len < 4096) {
      text.assign(len + 1, L'\0');
      DWORD_PTR got = 0;
      SendMessageTimeoutW(list, LB_GETTEXT, count - 1, reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 5000, &got);
      QueryPerformanceCounter(&now);
      if (text.find(needle) != std::wstring::npos) {
        printf("caught_up_ms %.0f\n", Ms(start, now));
        return 0;
      }
    }
    QueryPerformanceCounter(&now);
    if (Ms(start, now) > seconds * 1000 || !IsWindow(list)) break;
    Sleep(5);
  }
  printf("caught_up_ms -1\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "clickafter") return ClickAfter();
  if (argc > 3 && std::string(argv[1]) == "heartbeat") return Heartbeat(strtoul(argv[2], nullptr, 10), atof(argv[3]));
  if (argc > 4 && std::string(argv[1]) == "listtail") return ListTail(strtoul(argv[2], nullptr, 10), atof(argv[3]));
  if (argc < 3) {
    fprintf(stderr, "usage: probe_window PID SECONDS [INTERVAL_MS]\n");
    return 2;
  }
  FindCtx ctx{static_cast<DWORD>(strtoul(argv[1], nullptr, 10)), nullptr};
  EnumWindows(FindTop, reinterpret_cast<LPARAM>(&ctx));
  std::wstring stopLog;
  std::string stopNeedle;
  if (argc > 5) {
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargv && wargc > 5) {
      stopLog = wargv[4];
      char needle[512] = {};
      WideCharToMultiByte(CP_UTF8, 0, wargv[5], -1, needle, sizeof needle - 1, nullptr, nullptr);
      stopNeedle = needle;
    }
  }
  if (!ctx.found) {
    fprintf(stderr, "window not found\n");
    return 1;
  }
  const double seconds = atof(argv[2]);
  const DWORD interval = argc > 3 ? static_cast<DWORD>(atoi(argv[3])) : 20;
  LARGE_INTEGER start, a, b;
  QueryPerformanceCounter(&start);
  long samples = 0, over = 0, failed = 0;
  double worst = 0, total = 0;
  std::vector<double> times;
  wchar_t text[256];
  for (;;) {
    QueryPerformanceCounter(&a);
    if (Ms(start, a) > seconds * 1000) break;
    if (!stopLog.empty() && samples % 10 == 0 && ReadAll(stopLog).find(stopNeedle) != std::string::npos) break;
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(ctx.found, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 10000, &got)) {
      if (!IsWindow(ctx.found)) break;
      ++failed;
    }
    QueryPerformanceCounter(&b);
    double ms = Ms(a, b);
    ++samples;
    times.push_back(ms);
    total += ms;
    if (ms > worst) worst = ms;
    if (ms > 100) ++over;
    Sleep(interval);
  }
  std::sort(times.begin(), times.end());
  const double p99 = times.empty() ? 0.0 : times[times.size() * 99 / 100];
  printf("samples %ld worst_ms %.1f p99_ms %.1f mean_ms %.2f over100 %ld failed %ld\n", samples, worst, p99,
         samples ? total / samples : 0.0, over, failed);
  return 0;
}
