// The window's shared state and the helpers every control uses (ui.h).
#include "app/ui.h"

#include <commctrl.h>

#include "base/text.h"

// Process state (main thread): the window, its controls, fonts and brushes, and its DPI.
HWND MainWindow = nullptr;
MainControls Ui;
UiResources Gdi;
// 96 DPI is 100 percent, where S() returns its argument unchanged. CreateMainWindow scales by this
// value, so it must be set before that call.
int CurrentDpi = 96;

void DeleteUiResources() { Gdi = UiResources(); }

std::wstring GetControlText(HWND control) {
  int len = GetWindowTextLengthW(control);
  // The extra character is room for the terminator that GetWindowTextW writes; the resize below
  // cuts it off again, and an empty or failed read gives an empty string.
  std::wstring text(static_cast<size_t>(len) + 1, L'\0');
  int got = GetWindowTextW(control, text.data(), len + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

int GetIntText(HWND control) { return BoxNumber(GetControlText(control)); }

void SetIntText(HWND control, int value) { SetWindowTextW(control, std::to_wstring(value).c_str()); }

// Created without a size because setting the buddy places it at the edit's right edge. No
// thousands separators, so 50000 is not shown as 50,000.
HWND AttachUpDown(HWND parent, HWND edit, int low, int high) {
  HWND ud = CreateWindowExW(0, UPDOWN_CLASSW, nullptr,
                            WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS |
                                UDS_HOTTRACK,
                            0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
  SendMessageW(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
  SendMessageW(ud, UDM_SETRANGE32, low, high);
  return ud;
}

// An empty box with `lowest` 1 reads 0 and returns 1.
int BoxNumber(const std::wstring& text, int lowest) {
  const int v = ParseLeadingInt(text.substr(0, kNumberBoxChars));
  return v < lowest ? lowest : v;
}
