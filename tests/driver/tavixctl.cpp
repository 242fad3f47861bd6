// tavixctl: drives a running Tavix window from outside, for tests.
//
//   tavixctl wait PID [SECONDS]          wait until the process has its TavixServerWnd; prints the HWND
//   tavixctl cmd PID ID [CODE]           post WM_COMMAND(ID, CODE) to the window
//   tavixctl click PID ID                send BM_CLICK to the child with ID (runs in the window's thread)
//   tavixctl gettext PID ID              print the child's text (UTF-8); ID 0 = the window itself
//   tavixctl settext PID ID TEXT         set the child's text
//   tavixctl loglines PID                print every line of the log list
//   tavixctl rect PID ID                 print "x y w h" of the child in client coordinates
//   tavixctl winrect PID                 print "w h" of the window and "cw ch" of its client
//   tavixctl visible PID                 print 1 when the window is visible
//   tavixctl enabled PID ID              print 1 when the child is enabled
//   tavixctl send PID MSG WPARAM LPARAM  SendMessage to the window; prints the result
//   tavixctl msgbox PID                  print the text of a message box owned by the process and dismiss it
//   tavixctl close PID [SECONDS]         post WM_CLOSE and wait for the process to end; exit 0 when it ended
//   tavixctl waitexit PID [SECONDS]      wait for the process to end
//   tavixctl gdi PID                     print the GDI object count of the process
//   tavixctl handles PID                 print the kernel handle count of the process
//   tavixctl pid IMAGE                   print the Windows pids of processes whose exe name is IMAGE
//   tavixctl pidof PATH                  print the Windows pids of processes running the exe at full PATH
// PID is the Windows process id (printed by Tavix in its log and by `pid`).
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct FindCtx {
  DWORD pid;
  HWND found;
  const wchar_t* cls;
};

BOOL CALLBACK FindTop(HWND h, LPARAM lp) {
  FindCtx* ctx = reinterpret_cast<FindCtx*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid != ctx->pid) return TRUE;
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  if (wcscmp(cls, ctx->cls) != 0) return TRUE;
  ctx->found = h;
  return FALSE;
}

HWND FindWindowOf(DWORD pid, const wchar_t* cls) {
  FindCtx ctx{pid, nullptr, cls};
  EnumWindows(FindTop, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

HWND MainOf(DWORD pid) { return FindWindowOf(pid, L"TavixServerWnd"); }

void PrintUtf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), s.data(), n, nullptr, nullptr);
  fwrite(s.data(), 1, s.size(), stdout);
  fputc('\n', stdout);
}

std::wstring TextOf(HWND h) {
  DWORD_PTR len = 0;
  SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &len);
  std::wstring t(len + 1, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(t.data()), SMTO_ABORTIFHUNG, 5000, &got);
  t.resize(got);
  return t;
}

HWND Child(HWND main, int id) { return id == 0 ? main : GetDlgItem(main, id); }

bool WaitExit(DWORD pid, double seconds) {
  HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!p) return true;
  DWORD r = WaitForSingleObject(p, static_cast<DWORD>(seconds * 1000));
  CloseHandle(p);
  return r == WAIT_OBJECT_0;
}

int Fail(const char* what) {
  fprintf(stderr, "tavixctl: %s\n", what);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return Fail("usage: tavixctl VERB ARGS");
  std::wstring verb = argv[1];
  if (verb == L"pid") {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe = {sizeof(pe)};
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
      if (_wcsicmp(pe.szExeFile, argv[2]) == 0) printf("%lu\n", pe.th32ProcessID);
    CloseHandle(snap);
    return 0;
  }
  if (verb == L"pidof") {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe = {sizeof(pe)};
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
      HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID);
      if (!p) continue;
      wchar_t image[MAX_PATH * 2] = {};
      DWORD n = MAX_PATH * 2;
      if (QueryFullProcessImageNameW(p, 0, image, &n) && _wcsicmp(image, argv[2]) == 0) printf("%lu\n", pe.th32ProcessID);
      CloseHandle(p);
    }
    CloseHandle(snap);
    return 0;
  }
  DWORD pid = wcstoul(argv[2], nullptr, 10);
  if (verb == L"waitexit") return WaitExit(pid, argc > 3 ? _wtof(argv[3]) : 10) ? 0 : 1;
  if (verb == L"wait") {
    double seconds = argc > 3 ? _wtof(argv[3]) : 20;
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    while (GetTickCount64() < end) {
      if (HWND h = MainOf(pid)) {
        printf("%p\n", (void*)h);
        return 0;
      }
      Sleep(100);
    }
    return Fail("window not found");
  }
  if (verb == L"gdi" || verb == L"handles") {
    HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!p) return Fail("cannot open process");
    DWORD n = 0;
    if (verb == L"gdi") n = GetGuiResources(p, GR_GDIOBJECTS);
    else GetProcessHandleCount(p, &n);
    CloseHandle(p);
    printf("%lu\n", n);
    return 0;
  }
  if (verb == L"msgbox") {
    HWND box = FindWindowOf(pid, L"#32770");
    if (!box) return Fail("no message box");
    std::wstring caption = TextOf(box);
    HWND textCtl = GetDlgItem(box, 0xFFFF);
    PrintUtf8(caption);
    PrintUtf8(textCtl ? TextOf(textCtl) : L"");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return 0;
  }
  HWND main = MainOf(pid);
  if (!main) return Fail("window not found");
  if (verb == L"close") {
    PostMessageW(main, WM_CLOSE, 0, 0);
    return WaitExit(pid, argc > 3 ? _wtof(argv[3]) : 15) ? 0 : 1;
  }
  if (verb == L"visible") {
    printf("%d\n", IsWindowVisible(main) ? 1 : 0);
    return 0;
  }
  if (verb == L"winrect") {
    RECT w, c;
    GetWindowRect(main, &w);
    GetClientRect(main, &c);
    printf("%ld %ld %ld %ld\n", w.right - w.left, w.bottom - w.top, c.right, c.bottom);
    return 0;
  }
  if (verb == L"loglines") {
    HWND list = GetDlgItem(main, 1020);
    LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      LRESULT len = SendMessageW(list, LB_GETTEXTLEN, i, 0);
      std::wstring t(len + 1, L'\0');
      SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(t.data()));
      t.resize(len);
      PrintUtf8(t);
    }
    return 0;
  }
  if (verb == L"send" && argc >= 6) {
    LRESULT r = SendMessageW(main, wcstoul(argv[3], nullptr, 0), wcstoull(argv[4], nullptr, 0), wcstoll(argv[5], nullptr, 0));
    printf("%lld\n", (long long)r);
    return 0;
  }
  if (argc < 4) return Fail("missing control id");
  int id = _wtoi(argv[3]);
  HWND ctl = Child(main, id);
  if (!ctl) return Fail("control not found");
  if (verb == L"cmd") {
    int code = argc > 4 ? _wtoi(argv[4]) : 0;
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(ctl));
    return 0;
  }
  if (verb == L"click") {
    SendMessageW(ctl, BM_CLICK, 0, 0);
    return 0;
  }
  if (verb == L"gettext") {
    PrintUtf8(TextOf(ctl));
    return 0;
  }
  if (verb == L"settext" && argc >= 5) {
    // Arguments arrive in the ANSI code page under Wine's command line; take them as UTF-8 bytes when possible.
    std::wstring text = argv[4];
    SendMessageW(ctl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return 0;
  }
  if (verb == L"enabled") {
    printf("%d\n", IsWindowEnabled(ctl) ? 1 : 0);
    return 0;
  }
  if (verb == L"rect") {
    RECT r;
    GetWindowRect(ctl, &r);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
    printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
  }
  return Fail("unknown verb");
}
