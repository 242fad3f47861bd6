// tavixctl: drives a running Tavix window from outside, for tests.
// Run it without a verb for the list of verbs (kUsage below).
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/ids.h"
#include "app/instance.h"
#include "base/text.h"
#include "guard/guard.h"

namespace {

const char kUsage[] =
    "usage: tavixctl VERB ARGS...\n"
    "  tavixctl wait PID [SECONDS]          wait until the process has its TavixServerWnd; prints the HWND\n"
    "  tavixctl cmd PID ID [CODE]           post WM_COMMAND(ID, CODE) to the window\n"
    "  tavixctl click PID ID                send BM_CLICK to the child with ID (runs in the window's thread)\n"
    "  tavixctl select PID ID INDEX         open the drop-down list ID and choose its item INDEX\n"
    "  tavixctl items PID ID                open the drop-down list ID and print its items, one a line\n"
    "  tavixctl gettext PID ID              print the child's text (UTF-8); ID 0 = the window itself\n"
    "  tavixctl settext PID ID TEXT         set the child's text\n"
    "  tavixctl arrowup PID ID              press the up arrow in the child (an edit steps through its up-down)\n"
    "  tavixctl loglines PID [FIRST [N]]    print the lines of the log list (from FIRST, negative: from the end; N of them)\n"
    "  tavixctl logcount PID                print the number of lines in the log list\n"
    "  tavixctl logview PID                 print the log list's top index, line count and rows in view\n"
    "  tavixctl listtext PID ID             print every row of list box ID, one a line\n"
    "  tavixctl listmenu PID ID ROW [KEY..] choose ROW of list box ID, open its context menu, send keys as traymenu\n"
    "  tavixctl listedit PID ID TEXT        type TEXT into the edit box open over list box ID and press Enter\n"
    "  tavixctl tabpick PID ID INDEX        click along tab strip ID until tab INDEX is chosen\n"
    "  tavixctl waitclass CLASS [SECONDS]   wait until a top-level window of CLASS exists (e.g. Shell_TrayWnd)\n"
    "  tavixctl rect PID ID                 print \"x y w h\" of the child in client coordinates\n"
    "  tavixctl winrect PID                 print \"w h\" of the window and \"cw ch\" of its client\n"
    "  tavixctl visible PID                 print 1 when the window is visible\n"
    "  tavixctl enabled PID ID              print 1 when the child is enabled\n"
    "  tavixctl send PID MSG WPARAM LPARAM  SendMessage to the window; prints the result\n"
    "  tavixctl msgbox PID [BUTTON]         print the caption and text of the process's message box and answer it\n"
    "                                       with IDOK, or with BUTTON after printing its Yes|No|Cancel texts\n"
    "  tavixctl close PID [SECONDS]         post WM_CLOSE and wait for the process to end; exit 0 when it ended\n"
    "  tavixctl waitexit PID [SECONDS]      wait for the process to end\n"
    "  tavixctl gdi PID                     print the GDI object count of the process\n"
    "  tavixctl handles PID                 print the kernel handle count of the process\n"
    "  tavixctl pid IMAGE                   print the Windows pids of processes whose exe name is IMAGE\n"
    "  tavixctl pidof PATH                  print the Windows pids of processes running the exe at full PATH\n"
    "  tavixctl cmdline PID                 print the process's command line as Windows holds it (UTF-8)\n"
    "  tavixctl heartbeat PID               print Beat and Stop of the process's guard section, then its CommandLine;\n"
    "                                       exit 1 when the section does not exist\n"
    "  tavixctl clientsize PID W H          resize the window so that its client area is W x H\n"
    "  tavixctl clickn PID ID N             BM_CLICK the child N times, each answered before the next\n"
    "  tavixctl checked PID ID              print the child's BM_GETCHECK\n"
    "  tavixctl shown PID ID                print 1 when the child is visible\n"
    "  tavixctl passchar PID ID             print the edit's EM_GETPASSWORDCHAR as a number\n"
    "  tavixctl hover PID ID N              N times: mouse move + leave on the child, repaint the window\n"
    "  tavixctl prop PID ID NAME            print the child's window property NAME as a number\n"
    "  tavixctl trayclick PID HOW           click the tray icon (HOW: left, right or double); returns once\n"
    "                                       the window has handled the click\n"
    "  tavixctl traymenu PID [KEY...]       right-click the tray icon, print the menu's first item, then\n"
    "                                       press KEYs (down up return escape; default escape) on it\n"
    "  tavixctl origin PID                  print \"x y\" of the client area's top left on the screen\n"
    "  tavixctl msgboxowned PID             print 1 when the process's message box has an owner window\n"
    "  tavixctl hextent PID                 print the log list's horizontal extent, its client width and the\n"
    "                                       pixel width of its widest line in the list's font\n"
    "  tavixctl version EXE                 print the exe's version resource (fixed versions, translations, strings)\n"
    "  tavixctl holdinstance EXE SECONDS    hold a handle to the instance mark of the exe at EXE, print \"held existing\"\n"
    "                                       (or \"held new\" when no copy had made it), sleep SECONDS\n"
    "  tavixctl foreground PID              print 1 when the window is the foreground window\n"
    "  tavixctl holdfile PATH SECONDS       open the file at PATH for writing, shared with nobody, print \"held\",\n"
    "                                       sleep SECONDS\n"
    "  tavixctl traytip PID                 print the tip of the one tray icon, read from the shell's tooltip\n"
    "  tavixctl taskbarcreated PID          broadcast the \"TaskbarCreated\" message a restarted Explorer sends\n"
    "  tavixctl post PID MSG WPARAM LPARAM  PostMessage to the window\n"
    "  tavixctl trayicons PID               print how many tray icons the shell shows\n"
    "  tavixctl traydelete PID              remove the window's tray icon (icon id 1) from the shell\n"
    "  tavixctl fit PID                     print the window's screen rectangle, its monitor's work area and its DPI\n"
    "  tavixctl probe PID MS [ID]           for MS ms, SendMessageTimeout WM_NULL to the window every 10 ms (after\n"
    "                                       the first answer, post WM_COMMAND ID when given); print \"max MAXMS\n"
    "                                       answered N unanswered M\" (the longest answer in ms)\n"
    "  tavixctl cmdtime PID ID WAITID [S]   post WM_COMMAND ID, then print the ms until the child WAITID is enabled\n"
    "PID is the Windows process id (printed by Tavix in its log and by `pid`).\n";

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

HWND MainOf(DWORD pid) { return FindWindowOf(pid, kWindowClass); }

void PrintUtf8(const std::wstring& w) {
  std::string s = WideToUtf8(w);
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

// Counts the process's entries in the system handle table. Wine answers GetProcessHandleCount
// with 0 for every process, so the table is the count that means something there.
bool CountHandlesOf(DWORD pid, DWORD* count) {
  struct Entry {
    PVOID Object;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR HandleValue;
    ULONG GrantedAccess;
    USHORT CreatorBackTraceIndex;
    USHORT ObjectTypeIndex;
    ULONG HandleAttributes;
    ULONG Reserved;
  };
  struct Table {
    ULONG_PTR NumberOfHandles;
    ULONG_PTR Reserved;
    Entry Handles[1];
  };
  const ULONG kExtendedHandleInformation = 64;
  const NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
  using QueryFn = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
  auto query = reinterpret_cast<QueryFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation"));
  if (!query) return false;
  std::string buf(1 << 20, '\0');
  NTSTATUS st;
  ULONG len = 0;
  while ((st = query(kExtendedHandleInformation, buf.data(), static_cast<ULONG>(buf.size()), &len)) == kInfoLengthMismatch &&
         buf.size() < (64u << 20))
    buf.resize(buf.size() * 2);
  if (st != 0) return false;
  const Table* t = reinterpret_cast<const Table*>(buf.data());
  DWORD n = 0;
  for (ULONG_PTR i = 0; i < t->NumberOfHandles; ++i)
    if (t->Handles[i].UniqueProcessId == pid) ++n;
  *count = n;
  return true;
}

// The command line from the target's PEB: the one text Windows keeps, quotes and all.
int PrintCommandLine(DWORD pid) {
  using QueryFn = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  auto query = reinterpret_cast<QueryFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess"));
  HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!p || !query) return Fail("cannot open process");
  PROCESS_BASIC_INFORMATION pbi = {};
  PEB peb = {};
  RTL_USER_PROCESS_PARAMETERS params = {};
  std::wstring text;
  bool ok = query(p, ProcessBasicInformation, &pbi, sizeof(pbi), nullptr) == 0 &&
            ReadProcessMemory(p, pbi.PebBaseAddress, &peb, sizeof(peb), nullptr) &&
            ReadProcessMemory(p, peb.ProcessParameters, &params, sizeof(params), nullptr);
  if (ok) {
    text.resize(params.CommandLine.Length / sizeof(wchar_t));
    ok = ReadProcessMemory(p, params.CommandLine.Buffer, text.data(), params.CommandLine.Length, nullptr);
  }
  CloseHandle(p);
  if (!ok) return Fail("cannot read the command line");
  PrintUtf8(text);
  return 0;
}

// The guard's shared section of `pid`: Beat and Stop, then the command line.
int PrintHeartbeat(DWORD pid) {
  HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, HeartbeatSectionName(pid).c_str());
  if (!m) return 1;
  const auto* v = static_cast<const HeartbeatArea*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, HeartbeatAreaSize));
  if (!v) {
    CloseHandle(m);
    return Fail("cannot map the section");
  }
  std::wstring line(const_cast<const wchar_t*>(v->CommandLine), HeartbeatCommandChars - 1);
  line.resize(wcslen(line.c_str()));
  printf("%lu %lu\n", static_cast<unsigned long>(v->Beat), static_cast<unsigned long>(v->Stop));
  PrintUtf8(line);
  UnmapViewOfFile(v);
  CloseHandle(m);
  return 0;
}

// The exe's version resource as the system reads it: "fixed FILE PRODUCT", the translations,
// then "LANGCP KEY VALUE" for the usual keys of each translation (UTF-8).
int PrintVersion(const wchar_t* exe) {
  DWORD size = GetFileVersionInfoSizeW(exe, nullptr);
  if (size == 0) return Fail("no version resource");
  std::string data(size, '\0');
  if (!GetFileVersionInfoW(exe, 0, size, data.data())) return Fail("cannot read the version resource");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) || !fixed) return Fail("no fixed info");
  printf("fixed %u.%u.%u.%u %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
         HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
         LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
  const WORD* pairs = nullptr;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", (void**)&pairs, &len)) return Fail("no translations");
  std::wstring translations = L"translations";
  std::wstring lines;
  for (UINT i = 0; i + 1 < len / sizeof(WORD); i += 2) {
    wchar_t code[9];
    _snwprintf(code, 9, L"%04x%04x", pairs[i], pairs[i + 1]);
    translations += std::wstring(L" ") + code;
    for (const wchar_t* key : {L"ProductName", L"FileDescription", L"FileVersion", L"ProductVersion", L"CompanyName"}) {
      std::wstring path = std::wstring(L"\\StringFileInfo\\") + code + L"\\" + key;
      wchar_t* value = nullptr;
      UINT chars = 0;
      if (VerQueryValueW(data.data(), path.c_str(), (void**)&value, &chars) && value)
        lines += std::wstring(code) + L" " + key + L" " + value + L"\n";
    }
  }
  PrintUtf8(translations);
  if (!lines.empty()) lines.pop_back();
  PrintUtf8(lines);
  return 0;
}

// Waits for the popup menu window of the process.
HWND WaitPopupMenu(DWORD pid, DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  do {
    HWND m = FindWindowOf(pid, L"#32768");
    if (m && IsWindowVisible(m)) return m;
    Sleep(50);
  } while (GetTickCount64() < end);
  return nullptr;
}

// Wine's X11 driver gives each tray icon a window of its own, in its stand-alone tray or docked
// in an X tray. The mouse messages that window gets are relayed to the icon's owner as the
// callback message the owner registered, so a click here goes the way a user's click goes.
bool IsTrayIcon(HWND h) {
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  return wcscmp(cls, L"__winex11_tray_icon") == 0;
}

BOOL CALLBACK CollectTrayIcon(HWND h, LPARAM lp) {
  if (IsTrayIcon(h)) reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

BOOL CALLBACK CollectTrayIcons(HWND top, LPARAM lp) {
  CollectTrayIcon(top, lp);
  EnumChildWindows(top, CollectTrayIcon, lp);
  return TRUE;
}

std::vector<HWND> TrayIcons() {
  std::vector<HWND> icons;
  EnumWindows(CollectTrayIcons, reinterpret_cast<LPARAM>(&icons));
  return icons;
}

// The one icon in the tray, once it is there: a tray test's prefix holds one Tavix at a time,
// and the icon of one that ended, even killed, leaves the tray with its window.
HWND WaitTrayIcon(DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    std::vector<HWND> icons = TrayIcons();
    if (icons.size() == 1) return icons[0];
    if (GetTickCount64() > end) return nullptr;
    Sleep(100);
  }
}

// Sends the tray icon the mouse messages of a click, then waits until the window has handled
// what the tray relayed: the relay was queued before this call's own message.
int TrayClick(HWND main, const std::wstring& how) {
  static const struct {
    const wchar_t* name;
    std::initializer_list<UINT> messages;
  } kClicks[] = {
      {L"left", {WM_LBUTTONDOWN, WM_LBUTTONUP}},
      {L"right", {WM_RBUTTONDOWN, WM_RBUTTONUP}},
      {L"double", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
  };
  for (const auto& click : kClicks) {
    if (how != click.name) continue;
    HWND icon = WaitTrayIcon(10000);
    if (!icon) return Fail("not exactly one tray icon");
    RECT r = {};
    GetClientRect(icon, &r);
    const LPARAM middle = MAKELPARAM(r.right / 2, r.bottom / 2);
    for (UINT m : click.messages) SendMessageTimeoutW(icon, m, 0, middle, SMTO_ABORTIFHUNG, 5000, nullptr);
    SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, nullptr);
    return 0;
  }
  return Fail("click is left, right or double");
}

int SendMenuKeys(HWND popup, int nkeys, wchar_t** keys) {
  static const struct {
    const wchar_t* name;
    WPARAM vk;
  } kKeys[] = {{L"down", VK_DOWN}, {L"up", VK_UP}, {L"right", VK_RIGHT}, {L"return", VK_RETURN}, {L"escape", VK_ESCAPE}};
  wchar_t escape[] = L"escape";
  wchar_t* fallback[] = {escape};
  if (nkeys == 0) {
    nkeys = 1;
    keys = fallback;
  }
  for (int i = 0; i < nkeys; ++i) {
    for (const auto& k : kKeys) {
      if (_wcsicmp(keys[i], k.name) != 0) continue;
      PostMessageW(popup, WM_KEYDOWN, k.vk, 1);
      PostMessageW(popup, WM_KEYUP, k.vk, 0xC0000001);
    }
    Sleep(100);
  }
  return 0;
}

int TrayMenu(DWORD pid, HWND main, int nkeys, wchar_t** keys) {
  if (TrayClick(main, L"right") != 0) return 2;
  HWND popup = WaitPopupMenu(pid, 10000);
  if (!popup) return Fail("no popup menu");
  // The menu handle belongs to the other process; reading it works where the system shares menus.
  HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
  wchar_t text[128] = {};
  if (menu && GetMenuStringW(menu, 0, text, 128, MF_BYPOSITION) > 0) PrintUtf8(text);
  else PrintUtf8(L"?");
  return SendMenuKeys(popup, nkeys, keys);
}

// The context menu of list box ID with row ROW chosen, as the keyboard's menu key opens it.
int ListMenu(DWORD pid, HWND main, int id, int row, int nkeys, wchar_t** keys) {
  HWND list = GetDlgItem(main, id);
  if (!list) return Fail("list not found");
  SendMessageW(list, LB_SETCURSEL, row, 0);
  PostMessageW(main, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), -1);
  HWND popup = WaitPopupMenu(pid, 10000);
  if (!popup) return Fail("no popup menu");
  return SendMenuKeys(popup, nkeys, keys);
}

// The widest line is measured here, in the face and size the window gives its log list
// (Consolas 9 pt at the window's DPI): a font handle of another process cannot be used.
int PrintLogExtent(HWND list) {
  if (!list) return Fail("log list not found");
  RECT client;
  GetClientRect(list, &client);
  long long extent = SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0);
  HFONT font = CreateFontW(-MulDiv(9, static_cast<int>(GetDpiForWindow(list)), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                           FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                           FIXED_PITCH, L"Consolas");
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  long widest = 0;
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT len = SendMessageW(list, LB_GETTEXTLEN, i, 0);
    std::wstring t(len + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(t.data()));
    SIZE size = {};
    GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(len), &size);
    if (size.cx > widest) widest = size.cx;
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
  printf("%lld %ld %ld\n", extent, client.right, widest);
  return 0;
}

BOOL CALLBACK FindTipOf(HWND h, LPARAM lp) {
  auto* found = reinterpret_cast<std::pair<HWND, HWND>*>(lp);
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  // A popup made with a child as its parent is owned by that child's top-level window; the
  // balloon is a tooltip of the same tool, told apart by its style.
  HWND owner = GetWindow(h, GW_OWNER);
  if ((owner != found->first && owner != GetAncestor(found->first, GA_ROOT)) || wcscmp(cls, TOOLTIPS_CLASSW) != 0 ||
      (GetWindowLongW(h, GWL_STYLE) & TTS_BALLOON) != 0)
    return TRUE;
  found->second = h;
  return FALSE;
}

// The tip of the one tray icon, as the shell holds it: its tooltip (owned by the icon's window,
// in the shell's process) is asked for the text into memory lent in that process.
int PrintTrayTip() {
  HWND icon = WaitTrayIcon(10000);
  if (!icon) return Fail("not exactly one tray icon");
  std::pair<HWND, HWND> found(icon, nullptr);
  EnumWindows(FindTipOf, reinterpret_cast<LPARAM>(&found));
  if (!found.second) return Fail("the icon has no tooltip");
  DWORD shellPid = 0;
  GetWindowThreadProcessId(found.second, &shellPid);
  HANDLE shell = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, shellPid);
  if (!shell) return Fail("cannot open the shell's process");
  constexpr size_t kChars = 256;
  char* remote = static_cast<char*>(
      VirtualAllocEx(shell, nullptr, sizeof(TTTOOLINFOW) + kChars * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
  int rc = 2;
  if (remote) {
    TTTOOLINFOW ti = {};
    ti.cbSize = sizeof(ti);
    ti.hwnd = icon;
    ti.uId = reinterpret_cast<UINT_PTR>(icon);
    ti.lpszText = reinterpret_cast<wchar_t*>(remote + sizeof(ti));
    wchar_t text[kChars] = {};
    if (WriteProcessMemory(shell, remote, &ti, sizeof(ti), nullptr) &&
        WriteProcessMemory(shell, remote + sizeof(ti), text, sizeof(text), nullptr)) {
      SendMessageTimeoutW(found.second, TTM_GETTEXTW, kChars, reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG,
                          5000, nullptr);
      if (ReadProcessMemory(shell, remote + sizeof(ti), text, sizeof(text) - sizeof(wchar_t), nullptr)) {
        PrintUtf8(text);
        rc = 0;
      }
    }
    VirtualFreeEx(shell, remote, 0, MEM_RELEASE);
  }
  CloseHandle(shell);
  return rc == 0 ? 0 : Fail("cannot read the tip");
}

// How long the window's thread takes to answer, measured from outside while something runs.
int ProbeAnswers(HWND main, double ms, int postId) {
  LARGE_INTEGER freq, start, now;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
  const double end = ms;
  double longest = 0;
  int answered = 0, unanswered = 0;
  for (;;) {
    QueryPerformanceCounter(&now);
    const double at = (now.QuadPart - start.QuadPart) * 1000.0 / freq.QuadPart;
    if (at >= end) break;
    DWORD_PTR result = 0;
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    const bool ok = SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) != 0;
    QueryPerformanceCounter(&after);
    const double took = (after.QuadPart - before.QuadPart) * 1000.0 / freq.QuadPart;
    if (!ok) {
      ++unanswered;
      if (!IsWindow(main)) break;
    } else {
      ++answered;
      if (took > longest) longest = took;
      if (answered == 1 && postId != 0) PostMessageW(main, WM_COMMAND, static_cast<WPARAM>(postId), 0);
    }
    Sleep(10);
  }
  printf("max %.1f answered %d unanswered %d\n", longest, answered, unanswered);
  return 0;
}

// Verbs on the window and its children for the window's own tests; -1 when `verb` is not one of them.
int WindowVerb(const std::wstring& verb, DWORD pid, HWND main, int argc, wchar_t** argv) {
  if (verb == L"traymenu") return TrayMenu(pid, main, argc - 3, argv + 3);
  if (verb == L"trayclick" && argc >= 4) return TrayClick(main, argv[3]);
  if (verb == L"origin") {
    POINT pt = {0, 0};
    ClientToScreen(main, &pt);
    printf("%ld %ld\n", pt.x, pt.y);
    return 0;
  }
  if (verb == L"clientsize" && argc >= 5) {
    RECT w, c;
    GetWindowRect(main, &w);
    GetClientRect(main, &c);
    int width = _wtoi(argv[3]) + (w.right - w.left) - c.right;
    int height = _wtoi(argv[4]) + (w.bottom - w.top) - c.bottom;
    SetWindowPos(main, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  if (verb == L"hextent") return PrintLogExtent(GetDlgItem(main, IdLogList));
  if (verb == L"cmdtime" && argc >= 5) {
    HWND waited = Child(main, _wtoi(argv[4]));
    if (!waited) return Fail("control not found");
    const ULONGLONG limit = static_cast<ULONGLONG>((argc > 5 ? _wtof(argv[5]) : 30) * 1000);
    LARGE_INTEGER freq, start, now;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    PostMessageW(main, WM_COMMAND, static_cast<WPARAM>(_wtoi(argv[3])), 0);
    for (;;) {
      QueryPerformanceCounter(&now);
      const double ms = (now.QuadPart - start.QuadPart) * 1000.0 / freq.QuadPart;
      if (IsWindowEnabled(waited)) {
        printf("%.1f\n", ms);
        return 0;
      }
      if (ms > limit) return Fail("not enabled in time");
      Sleep(1);
    }
  }
  if (verb == L"probe" && argc >= 4) return ProbeAnswers(main, _wtof(argv[3]), argc > 4 ? _wtoi(argv[4]) : 0);
  if (verb == L"traytip") return PrintTrayTip();
  if (verb == L"taskbarcreated") {
    // What a restarted Explorer sends every top-level window.
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    return 0;
  }
  if (verb == L"post" && argc >= 6) {
    PostMessageW(main, wcstoul(argv[3], nullptr, 0), wcstoull(argv[4], nullptr, 0), wcstoll(argv[5], nullptr, 0));
    return 0;
  }
  if (verb == L"trayicons") {
    printf("%zu\n", TrayIcons().size());
    return 0;
  }
  if (verb == L"traydelete") {
    // What a crashed Explorer leaves: the shell no longer knows the window's icon.
    NOTIFYICONDATAW nid = {};
    nid.cbSize = sizeof(nid);
    nid.hWnd = main;
    nid.uID = 1;
    return Shell_NotifyIconW(NIM_DELETE, &nid) ? 0 : Fail("NIM_DELETE failed");
  }
  if (verb == L"fit") {
    // The window exists while it is being made, at its first size; it is fitted before it is shown.
    for (ULONGLONG end = GetTickCount64() + 10000; !IsWindowVisible(main) && GetTickCount64() < end;) Sleep(50);
    RECT w = {};
    GetWindowRect(main, &w);
    MONITORINFO mi = {sizeof(mi)};
    GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &mi);
    printf("%ld %ld %ld %ld %ld %ld %ld %ld %u\n", w.left, w.top, w.right, w.bottom, mi.rcWork.left, mi.rcWork.top,
           mi.rcWork.right, mi.rcWork.bottom, GetDpiForWindow(main));
    return 0;
  }
  if (argc < 4) return -1;
  HWND ctl = Child(main, _wtoi(argv[3]));
  if (verb == L"clickn" && argc >= 5) {
    if (!ctl) return Fail("control not found");
    for (int i = _wtoi(argv[4]); i > 0; --i) SendMessageW(ctl, BM_CLICK, 0, 0);
    return 0;
  }
  if (verb == L"tabpick" && argc >= 5) {
    // Clicks along a tab strip until tab INDEX is the chosen one: its rectangles live in the other process.
    if (!ctl) return Fail("control not found");
    const LRESULT want = _wtoi(argv[4]);
    RECT r{};
    GetClientRect(ctl, &r);
    for (int x = 2; x < r.right; x += 4) {
      if (SendMessageW(ctl, TCM_GETCURSEL, 0, 0) == want) return 0;
      SendMessageW(ctl, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, r.bottom / 2));
      SendMessageW(ctl, WM_LBUTTONUP, 0, MAKELPARAM(x, r.bottom / 2));
    }
    return SendMessageW(ctl, TCM_GETCURSEL, 0, 0) == want ? 0 : Fail("tab not reached");
  }
  if (verb == L"checked" || verb == L"shown" || verb == L"passchar") {
    if (!ctl) return Fail("control not found");
    long long v = verb == L"checked" ? SendMessageW(ctl, BM_GETCHECK, 0, 0)
                  : verb == L"shown" ? (IsWindowVisible(ctl) ? 1 : 0)
                                     : SendMessageW(ctl, EM_GETPASSWORDCHAR, 0, 0);
    printf("%lld\n", v);
    return 0;
  }
  if (verb == L"hover" && argc >= 5) {
    if (!ctl) return Fail("control not found");
    for (int i = _wtoi(argv[4]); i > 0; --i) {
      SendMessageW(ctl, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
      SendMessageW(ctl, WM_MOUSELEAVE, 0, 0);
      InvalidateRect(main, nullptr, TRUE);
      UpdateWindow(main);
    }
    return 0;
  }
  if (verb == L"prop" && argc >= 5) {
    if (!ctl) return Fail("control not found");
    printf("%lld\n", (long long)reinterpret_cast<INT_PTR>(GetPropW(ctl, argv[4])));
    return 0;
  }
  return -1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Sizes and positions in real pixels, as the per-monitor aware Tavix sees them.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (argc < 2) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) {
    fputs(kUsage, stderr);
    return Fail("missing arguments");
  }
  std::wstring verb = argv[1];
  if (verb == L"pid") {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe = {sizeof(pe)};
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
      if (_wcsicmp(pe.szExeFile, argv[2]) == 0) printf("%lu\n", pe.th32ProcessID);
    CloseHandle(snap);
    return 0;
  }
  if (verb == L"waitclass") {
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>((argc > 3 ? _wtof(argv[3]) : 10) * 1000);
    while (!FindWindowW(argv[2], nullptr)) {
      if (GetTickCount64() > end) return Fail("no such window");
      Sleep(100);
    }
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
  if (verb == L"version") return PrintVersion(argv[2]);
  if (verb == L"holdfile") {
    // Another program's open upload file: Tavix must refuse it, not take it over.
    HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("cannot open the file");
    printf("held\n");
    fflush(stdout);
    Sleep(static_cast<DWORD>((argc > 3 ? _wtof(argv[3]) : 60) * 1000));
    CloseHandle(file);
    return 0;
  }
  if (verb == L"holdinstance") {
    // Keeps the kernel object alive past its owner's death, as a second start caught mid-way would.
    HANDLE mark = CreateMutexW(nullptr, FALSE, InstanceObjectName(argv[2]).c_str());
    if (!mark) return Fail("cannot open the instance mark");
    printf(GetLastError() == ERROR_ALREADY_EXISTS ? "held existing\n" : "held new\n");
    fflush(stdout);
    Sleep(static_cast<DWORD>((argc > 3 ? _wtof(argv[3]) : 60) * 1000));
    CloseHandle(mark);
    return 0;
  }
  DWORD pid = wcstoul(argv[2], nullptr, 10);
  if (verb == L"cmdline") return PrintCommandLine(pid);
  if (verb == L"heartbeat") return PrintHeartbeat(pid);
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
    else if (!CountHandlesOf(pid, &n)) GetProcessHandleCount(p, &n);
    CloseHandle(p);
    printf("%lu\n", n);
    return 0;
  }
  if (verb == L"msgboxowned") {
    HWND box = FindWindowOf(pid, L"#32770");
    if (!box) return Fail("no message box");
    printf("%d\n", GetWindow(box, GW_OWNER) ? 1 : 0);
    return 0;
  }
  if (verb == L"msgbox") {
    HWND box = FindWindowOf(pid, L"#32770");
    if (!box) return Fail("no message box");
    std::wstring caption = TextOf(box);
    HWND textCtl = GetDlgItem(box, 0xFFFF);
    PrintUtf8(caption);
    PrintUtf8(textCtl ? TextOf(textCtl) : L"");
    // BUTTON: the id to answer with (default IDOK); its text is printed first.
    const int button = argc > 3 ? _wtoi(argv[3]) : IDOK;
    if (argc > 3) {
      std::wstring labels;
      for (int id : {IDYES, IDNO, IDCANCEL}) {
        HWND b = GetDlgItem(box, id);
        if (b) labels += (labels.empty() ? L"" : L"|") + TextOf(b);
      }
      PrintUtf8(labels);
    }
    PostMessageW(box, WM_COMMAND, button, 0);
    return 0;
  }
  HWND main = MainOf(pid);
  if (!main) return Fail("window not found");
  if (int r = WindowVerb(verb, pid, main, argc, argv); r >= 0) return r;
  if (verb == L"close") {
    PostMessageW(main, WM_CLOSE, 0, 0);
    return WaitExit(pid, argc > 3 ? _wtof(argv[3]) : 15) ? 0 : 1;
  }
  if (verb == L"visible") {
    printf("%d\n", IsWindowVisible(main) ? 1 : 0);
    return 0;
  }
  if (verb == L"foreground") {
    printf("%d\n", GetForegroundWindow() == main ? 1 : 0);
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
    HWND list = GetDlgItem(main, IdLogList);
    LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    // Optional FIRST (negative: from the end) and COUNT keep reads of a long list short.
    LRESULT first = argc > 3 ? _wtoi(argv[3]) : 0;
    if (first < 0) first = first + count < 0 ? 0 : first + count;
    LRESULT end = argc > 4 ? first + _wtoi(argv[4]) : count;
    if (end > count) end = count;
    for (LRESULT i = first; i < end; ++i) {
      LRESULT len = SendMessageW(list, LB_GETTEXTLEN, i, 0);
      std::wstring t(len + 1, L'\0');
      SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(t.data()));
      t.resize(len);
      PrintUtf8(t);
    }
    return 0;
  }
  if (verb == L"listmenu" && argc >= 5) return ListMenu(pid, main, _wtoi(argv[3]), _wtoi(argv[4]), argc - 5, argv + 5);
  if (verb == L"listedit" && argc >= 5) {
    // The edit box open over a row of list ID: TEXT typed into it, then Enter.
    HWND edit = FindWindowExW(GetDlgItem(main, _wtoi(argv[3])), nullptr, L"EDIT", nullptr);
    if (!edit) return Fail("no edit box over the list");
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
    SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
    return 0;
  }
  if (verb == L"listtext" && argc >= 4) {
    // Every row of a list box, one a line.
    HWND list = GetDlgItem(main, _wtoi(argv[3]));
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      const LRESULT len = SendMessageW(list, LB_GETTEXTLEN, i, 0);
      std::wstring t(len + 1, L'\0');
      SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(t.data()));
      t.resize(len);
      PrintUtf8(t);
    }
    return 0;
  }
  if (verb == L"logview") {
    // Top index, count and rows that fit: whether the newest line is in view.
    HWND list = GetDlgItem(main, IdLogList);
    RECT r;
    GetClientRect(list, &r);
    LRESULT rowHeight = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
    printf("%lld %lld %lld\n", (long long)SendMessageW(list, LB_GETTOPINDEX, 0, 0),
           (long long)SendMessageW(list, LB_GETCOUNT, 0, 0), rowHeight > 0 ? (long long)(r.bottom / rowHeight) : 0LL);
    return 0;
  }
  if (verb == L"logcount") {
    printf("%lld\n", (long long)SendMessageW(GetDlgItem(main, IdLogList), LB_GETCOUNT, 0, 0));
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
  if (verb == L"select" && argc >= 5) {
    // What a user's pick in a drop-down list does: the list opens (filled), the item is chosen.
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(id, CBN_DROPDOWN), reinterpret_cast<LPARAM>(ctl));
    SendMessageW(ctl, CB_SETCURSEL, _wtoi(argv[4]), 0);
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(ctl));
    return 0;
  }
  if (verb == L"items") {
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(id, CBN_DROPDOWN), reinterpret_cast<LPARAM>(ctl));
    const LRESULT n = SendMessageW(ctl, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      std::wstring item(static_cast<size_t>(SendMessageW(ctl, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
      SendMessageW(ctl, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
      item.resize(wcslen(item.c_str()));
      PrintUtf8(item);
    }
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
  if (verb == L"arrowup") {
    SendMessageW(ctl, WM_KEYDOWN, VK_UP, 1);
    SendMessageW(ctl, WM_KEYUP, VK_UP, 0xC0000001);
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
  fputs(kUsage, stderr);
  return Fail("unknown verb or missing arguments");
}
