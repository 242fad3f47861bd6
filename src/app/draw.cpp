// STUB: plain drawing until the custom look lands.
#include "app/window.h"
#include "ftp/server.h"
#include "settings/settings.h"

LRESULT CALLBACK ButtonHoverProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(h, ButtonHoverProc, id);
  return DefSubclassProc(h, msg, wParam, lParam);
}

void DrawOwnerButton(const DRAWITEMSTRUCT* item) {
  FillRect(item->hDC, &item->rcItem, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
  wchar_t text[128] = {};
  GetWindowTextW(item->hwndItem, text, 128);
  if (!text[0]) wcscpy(text, SendMessageW(item->hwndItem, BM_GETCHECK, 0, 0) == BST_CHECKED ? L"已开启" : L"已关闭");
  RECT r = item->rcItem;
  SetBkMode(item->hDC, TRANSPARENT);
  DrawTextW(item->hDC, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

void PaintBackground(HWND hwnd, HDC dc) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  FillRect(dc, &rc, Gdi.BodyBrush);
}

void PaintHeader(HWND hwnd) {
  PAINTSTRUCT ps;
  BeginPaint(hwnd, &ps);
  EndPaint(hwnd, &ps);
}

LRESULT ControlColor(UINT msg, HDC dc, HWND control) {
  SetBkMode(dc, TRANSPARENT);
  return reinterpret_cast<LRESULT>(msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX ? Gdi.WhiteBrush : Gdi.BodyBrush);
}

bool OnHeaderSetCursor(HWND, LPARAM) { return false; }
bool OnHeaderClick(HWND, LPARAM) { return false; }
