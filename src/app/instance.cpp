// One running copy per installation.
//
// The first copy creates a named mutex derived from its exe's full path and owns it until it
// ends. A later start of the same exe finds the mutex owned, shows the first copy's window and
// ends without touching the settings, the log or the port. A copy that dies without ending
// normally leaves the mutex abandoned, not owned, so the next start takes it over; a copy the
// watchdog restarts waits for its predecessor's mutex only briefly and runs in any case.
#include "app/instance.h"

#include "app/ids.h"
#include "base/handles.h"

namespace {

// The watchdog restarts up to 3 s after terminating a hung copy, which may still be on its way out.
constexpr DWORD kRestartClaimWaitMs = 5000;
// A first copy that is still starting may not have its window yet.
constexpr DWORD kFindWindowWaitMs = 1500;
constexpr DWORD kFindWindowPollMs = 50;
constexpr DWORD kShowWaitMs = 1000;
constexpr DWORD kShowPollMs = 10;

std::wstring FoldCase(const std::wstring& text) {
  if (text.empty()) return text;
  std::wstring out(text.size(), L'\0');
  // The invariant upper-case table is the one NTFS compares names with, near enough.
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()),
                        out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
  if (n <= 0) return text;
  out.resize(n);
  return out;
}

struct FindCtx {
  std::wstring name;
  DWORD ownPid;
  HWND found;
};

std::wstring ImagePathOf(DWORD pid) {
  KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return L"";
  wchar_t image[MAX_PATH * 2] = {};
  DWORD size = ARRAYSIZE(image);
  BOOL ok = QueryFullProcessImageNameW(process.get(), 0, image, &size);
  return ok ? std::wstring(image, size) : L"";
}

BOOL CALLBACK MatchMainWindow(HWND window, LPARAM param) {
  FindCtx* ctx = reinterpret_cast<FindCtx*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, ARRAYSIZE(cls));
  if (wcscmp(cls, kWindowClass) != 0) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == ctx->ownPid || InstanceObjectName(ImagePathOf(pid)) != ctx->name) return TRUE;
  ctx->found = window;
  return FALSE;
}

// The main window of the running copy of the same exe; copies in other folders share the class.
HWND FindFirstCopyWindow(const std::wstring& name) {
  FindCtx ctx{name, GetCurrentProcessId(), nullptr};
  ULONGLONG end = GetTickCount64() + kFindWindowWaitMs;
  for (;;) {
    EnumWindows(MatchMainWindow, reinterpret_cast<LPARAM>(&ctx));
    if (ctx.found || GetTickCount64() >= end) return ctx.found;
    Sleep(kFindWindowPollMs);
  }
}

// Asynchronous, so a hung first copy cannot hold this one past its short life.
void BringToFront(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  AllowSetForegroundWindow(pid);
  // A window in the tray is minimised and hidden: show it, then restore it.
  ShowWindowAsync(window, SW_SHOW);
  if (IsIconic(window)) ShowWindowAsync(window, SW_RESTORE);
  // The shows run on the first copy's thread, and a window still hidden or minimised does
  // not keep the foreground: wait a little for them, never for a hung copy.
  ULONGLONG end = GetTickCount64() + kShowWaitMs;
  while ((!IsWindowVisible(window) || IsIconic(window)) && GetTickCount64() < end) Sleep(kShowPollMs);
  SetForegroundWindow(window);
}

}  // namespace

std::wstring InstanceObjectName(const std::wstring& exePath) {
  std::wstring folded = FoldCase(exePath);
  // FNV-1a over the UTF-16 units: object names cannot hold a full path with its backslashes.
  unsigned long long hash = 14695981039346656037ull;
  for (wchar_t c : folded) {
    if (c == L'/') c = L'\\';
    hash = (hash ^ static_cast<unsigned short>(c)) * 1099511628211ull;
  }
  wchar_t hex[17] = {};
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = L"0123456789ABCDEF"[hash & 0xF];
  return std::wstring(L"Local\\Tavix_Instance_") + hex;
}

bool ClaimSingleInstance(bool restartedByWatchdog) {
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const std::wstring name = InstanceObjectName(exe);
  KernelHandle mark(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mark.valid()) return true;
  DWORD waited = WaitForSingleObject(mark.get(), restartedByWatchdog ? kRestartClaimWaitMs : 0);
  // Free, abandoned by a dead copy, or not waitable at all: this copy runs, and holds the mutex
  // until the process ends; the system releases it then, however the process ends.
  if (waited != WAIT_TIMEOUT || restartedByWatchdog) {
    mark.release();
    return true;
  }
  if (HWND first = FindFirstCopyWindow(name)) BringToFront(first);
  return false;
}
