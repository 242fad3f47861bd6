// The main window: its handles, process-wide UI state and the calls other subsystems make into it.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <string>

#include "app/health.h"
#include "base/handles.h"
#include "base/messages.h"
#include "log/log.h"
#include "settings/cleanmode.h"

struct MainControls {
  HWND PortLabel = nullptr, UserLabel = nullptr, PassLabel = nullptr, PathLabel = nullptr, ModeLabel = nullptr;
  HWND AutoCleanLabel = nullptr, AutoStartLabel = nullptr, LogonLabel = nullptr, WatchdogLabel = nullptr;
  HWND PortEdit = nullptr, UserEdit = nullptr, PassEdit = nullptr, ShowPass = nullptr;
  HWND PathEdit = nullptr, Browse = nullptr;
  HWND ModeAge = nullptr, ModeCount = nullptr, ModeDisk = nullptr;
  HWND ParamLabel = nullptr, RetentionEdit = nullptr, UnitLabel = nullptr, RetentionUpDown = nullptr;
  HWND DiskFreeLabel = nullptr, DiskFreeEdit = nullptr, DiskDaysLabel = nullptr, DiskDaysEdit = nullptr;
  HWND AutoCleanSwitch = nullptr, AutoStartSwitch = nullptr, LogonSwitch = nullptr, WatchdogSwitch = nullptr;
  HWND Start = nullptr, Stop = nullptr, Status = nullptr, LogGroup = nullptr, LogList = nullptr, ClearLog = nullptr;
  HWND PortUpDown = nullptr;
  HWND Facts = nullptr;
};
extern MainControls Ui;

struct UiResources {
  GdiObject<HFONT> UiFont, LogListFont, TitleFont, TaglineFont, LinkFont;
  GdiObject<HBRUSH> BodyBrush, HeaderBrush, WhiteBrush;
};
extern UiResources Gdi;

extern int CurrentDpi;
inline int S(int v) { return MulDiv(v, CurrentDpi, 96); }

// Rectangles of the log area and status text for a client size (pixels, at CurrentDpi).
struct LogLayout {
  RECT Group, List, Clear, Status;
};
LogLayout ComputeLogLayout(int clientW, int clientH);

void CreateFonts();
void CreateControls(HWND parent);
HWND AttachUpDown(HWND parent, HWND edit, int low, int high);

// Header positions in pixels for a client width and the measured text widths.
struct HeaderLayout {
  RECT badge;
  int titleX, taglineX, captionX, linkX, linkEnd, baseline;
};
HeaderLayout LayoutHeader(int clientW, int taglineW, int captionW, int linkW);
// Measures the header texts in their fonts on the window's DC.
HeaderLayout ComputeHeaderLayout(HWND hwnd);
// The clickable area of the web address.
RECT LinkRectOf(const HeaderLayout& l);
RECT GetLinkRect(HWND hwnd);

// Track, knob and state-text rectangles of a switch drawn into `item`.
struct SwitchGeometry {
  RECT track, knob, text;
};
SwitchGeometry ComputeSwitchGeometry(const RECT& item, bool on);

void DrawHeaderText(HDC dc, const wchar_t* text, int x, HFONT font, COLORREF color, int baseline);
void FillPill(HDC dc, const RECT& r, COLORREF fill, COLORREF border);
void DrawSwitch(HDC dc, const RECT& item, bool on);

// The header's texts; the link opens kMakerUrl.
extern const wchar_t kHeaderTitle[];
extern const wchar_t kMakerTagline[];
extern const wchar_t kLinkCaption[];
extern const wchar_t kMakerHost[];
extern const wchar_t kMakerUrl[];

// Subclass procedure of the five push buttons (hover look), subclass id 1.
LRESULT CALLBACK ButtonHoverProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR ref);
// WM_DRAWITEM for the owner-drawn push buttons and switches.
void DrawOwnerButton(const DRAWITEMSTRUCT* item);
// Window background and header painting.
void PaintBackground(HWND hwnd, HDC dc);
void PaintHeader(HWND hwnd);
LRESULT ControlColor(UINT msg, HDC dc, HWND control);
// Header link: hand cursor and click; true when handled.
bool OnHeaderSetCursor(HWND hwnd, LPARAM lParam);
bool OnHeaderClick(HWND hwnd, LPARAM lParam);
// Tray icon.
void AddTrayIcon();
void RemoveTrayIcon();
// After Explorer restarted ("TaskbarCreated"): the icon again, in its current look.
void ReaddTrayIcon();
bool TrayIconShown();
// The icon and tip for a health state; a non-empty balloon is announced with them.
void ShowTrayHealth(HealthState state, const std::wstring& tip, const std::wstring& balloon);
void OnTrayCallback(HWND hwnd, LPARAM lParam);
void ToggleMainWindow(HWND hwnd);
// The tray menu for the window's visibility; the caller destroys it.
HMENU BuildTrayMenu(bool windowVisible);
// The About box's twelve lines joined by "\n".
std::wstring AboutText();

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// How a batch of `incoming` lines fits a list holding `listed` of at most `limit`: the oldest
// incoming lines it would push out at once are never added, then the oldest listed ones go.
struct LogTrim {
  int SkipIncoming = 0;
  int DeleteListed = 0;
};
LogTrim PlanLogTrim(int listed, int incoming, int limit);
// Adds the lines (the caller keeps them) to the end of the list, trimmed to kMaxLogListLines,
// with its drawing held back until the next draw or ShowLogList. `seen`: the list is widened to
// the widest line now; unseen lines are measured by ShowLogList.
void AddLogLines(HWND list, wchar_t* const* lines, int count, bool seen);
// Widens the list for the lines added unseen, scrolls it to the newest and draws it whole.
void ShowLogList(HWND list);
// While lines stream in, they are taken in and drawn at most twice a second (less often while
// nobody can see the list): the one-shot LogListPaintTimerId comes back for the lines logged since.
void OnLogListPaintTimer(HWND hwnd);
// Empties the list and its horizontal extent.
void ClearLogList(HWND list);
// Fits the horizontal extent to the widest line again, after the list's font changed.
void RemeasureLogList(HWND list);
// WM_APP_LOG: adds every line the log has queued for the window; draws nothing while the
// window is minimised or hidden.
void OnLogMessage(HWND hwnd);
// The window shows again: the list draws once what it took in meanwhile.
void OnLogListShown(HWND hwnd);

// Frees the fonts and brushes (after the message loop).
void DeleteUiResources();

// Timer 4 and every server start or stop: reads the facts, shows them and the health they make.
void RefreshHealth();
// The health last shown; the facts line also warns (attention colour) of a default password.
Health ShownHealth();
// The facts line's place: right of the settings rows, as wide as the client leaves.
RECT FactsRect(int clientW);

// Window helpers other subsystems call.
void UpdateServerStatus(bool running);
// The parameter row for the mode the buttons select (label, unit, range, which boxes show).
void UpdateModeControls();
void LayoutControls();
