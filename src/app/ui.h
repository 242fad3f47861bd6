// The window's shared state: its handle, its controls, its fonts and brushes and the DPI scale,
// with the layout records its files share, and the helpers every control uses. Main thread only.
#pragma once

#include <windows.h>

#include <climits>
#include <string>

#include "base/handles.h"

// Set first thing in the window's creation handler; cleared when it is destroyed.
extern HWND MainWindow;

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

// Header positions in pixels for a client width and the measured text widths.
struct HeaderLayout {
  RECT badge;
  int titleX, taglineX, captionX, linkX, linkEnd, baseline;
};

// Track, knob and state-text rectangles of a switch drawn into `item`.
struct SwitchGeometry {
  RECT track, knob, text;
};

// Frees the fonts and brushes (after the message loop).
void DeleteUiResources();

// Generic helpers for any control.
std::wstring GetControlText(HWND control);
// The control's text as BoxNumber reads it.
int GetIntText(HWND control);
void SetIntText(HWND control, int value);
// An up-down on `edit` for numbers from `low` to `high`.
HWND AttachUpDown(HWND parent, HWND edit, int low, int high);

// A number box is read from this many characters at most.
constexpr size_t kNumberBoxChars = 31;
// A number box's text as a number: its first 31 characters read as a decimal integer
// (none gives 0), raised to `lowest`. Larger numbers than an up-down offers are kept.
int BoxNumber(const std::wstring& text, int lowest = INT_MIN);
