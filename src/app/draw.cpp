// The window's own look: background, header strip, owner-drawn buttons and switches, control colours.
//
// Only the three window brushes and the five fonts outlive a paint. Every other brush and
// pen is made for one drawing and released at its end, after the previous object has been
// selected back into the DC, so that repaints never grow the process's GDI object count.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "app/draw.h"

#include "app/binding.h"
#include "app/facts.h"
#include "app/health.h"
#include "app/ui.h"
#include "base/handles.h"
#include "ftp/server.h"
#include "tavix_version.h"

const wchar_t kHeaderTitle[] = L"Tavix服务器v" TAVIX_VERSION_WIDE;
const wchar_t kMakerTagline[] = L"图片接收专家";
const wchar_t kLinkCaption[] = L"更多实用软件请进官网";
const wchar_t kMakerHost[] = L"tavix.example.com";
const wchar_t kMakerUrl[] = L"https://tavix.example.com/";

namespace {

constexpr COLORREF kAccent = RGB(255, 106, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kText = RGB(50, 50, 50);
constexpr wchar_t kHoverProp[] = L"hv";

int TextWidth(HDC dc, HFONT font, const wchar_t* text) {
  SelectedObject f(dc, font);
  SIZE size = {};
  GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &size);
  return size.cx;
}

struct ButtonColors {
  COLORREF face, border, text;
};

ButtonColors PushButtonColors(bool primary, bool disabled, bool pressed, bool hovered) {
  if (disabled) return {RGB(233, 233, 233), RGB(210, 210, 210), RGB(160, 160, 160)};
  if (primary) {
    if (pressed) return {RGB(214, 88, 0), RGB(214, 88, 0), kWhite};
    if (hovered) return {RGB(255, 133, 51), RGB(255, 133, 51), kWhite};
    return {kAccent, kAccent, kWhite};
  }
  if (pressed) return {RGB(204, 228, 247), RGB(0, 120, 215), kText};
  if (hovered) return {RGB(229, 241, 251), RGB(0, 120, 215), kText};
  return {kWhite, RGB(173, 173, 173), kText};
}

void DrawPushButton(const DRAWITEMSTRUCT* item) {
  const bool pressed = (item->itemState & ODS_SELECTED) != 0;
  const bool disabled = (item->itemState & ODS_DISABLED) != 0;
  const bool hovered = GetPropW(item->hwndItem, kHoverProp) != nullptr;
  const bool primary = GetWindowLongPtrW(item->hwndItem, GWLP_USERDATA) == 1;
  const ButtonColors c = PushButtonColors(primary, disabled, pressed, hovered);
  HDC dc = item->hDC;
  FillPill(dc, item->rcItem, c.face, c.border);

  wchar_t text[128] = {};
  GetWindowTextW(item->hwndItem, text, 128);
  RECT r = item->rcItem;
  if (pressed) OffsetRect(&r, 1, 1);
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColor = SetTextColor(dc, c.text);
  {
    SelectedObject font(dc, Gdi.UiFont.get());
    DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  }
  SetTextColor(dc, oldColor);
  SetBkMode(dc, oldMode);
}

}  // namespace

HeaderLayout LayoutHeader(int clientW, int taglineW, int captionW, int linkW) {
  HeaderLayout l;
  l.badge = {S(14), S(9), S(58), S(35)};
  l.titleX = S(14) + S(58);
  l.linkEnd = clientW - S(152);
  l.linkX = l.linkEnd - linkW;
  l.captionX = l.linkX - S(18) - captionW;
  l.taglineX = l.captionX - S(14) - taglineW;
  l.baseline = S(29);
  return l;
}

HeaderLayout ComputeHeaderLayout(HWND hwnd) {
  RECT rc = {};
  GetClientRect(hwnd, &rc);
  WindowDc dc(hwnd);
  return LayoutHeader(rc.right, TextWidth(dc.get(), Gdi.TaglineFont.get(), kMakerTagline),
                      TextWidth(dc.get(), Gdi.LinkFont.get(), kLinkCaption), TextWidth(dc.get(), Gdi.LinkFont.get(), kMakerHost));
}

RECT LinkRectOf(const HeaderLayout& l) { return {l.linkX - S(3), S(8), l.linkEnd + S(4), S(38)}; }

RECT GetLinkRect(HWND hwnd) { return LinkRectOf(ComputeHeaderLayout(hwnd)); }

SwitchGeometry ComputeSwitchGeometry(const RECT& item, bool on) {
  SwitchGeometry g;
  const int top = item.top + (item.bottom - item.top - S(20)) / 2;
  g.track = {item.left, top, item.left + S(42), top + S(20)};
  // The 2-pixel insets stay 2 pixels at any DPI.
  if (on) g.knob = {g.track.right - S(16) - 2, top + 2, g.track.right - 2, g.track.bottom - 2};
  else g.knob = {item.left + 2, top + 2, item.left + 2 + S(16), g.track.bottom - 2};
  g.text = {item.left + S(42) + S(10), item.top, item.right, item.bottom};
  return g;
}

void DrawHeaderText(HDC dc, const wchar_t* text, int x, HFONT font, COLORREF color, int baseline) {
  SelectedObject f(dc, font);
  TEXTMETRICW tm = {};
  GetTextMetricsW(dc, &tm);
  SetTextColor(dc, color);
  TextOutW(dc, x, baseline - tm.tmAscent, text, static_cast<int>(wcslen(text)));
}

void FillPill(HDC dc, const RECT& r, COLORREF fill, COLORREF border) {
  GdiObject<HBRUSH> brush(CreateSolidBrush(fill));
  GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, border));
  SelectedObject b(dc, brush.get());
  SelectedObject p(dc, pen.get());
  const int h = r.bottom - r.top;
  RoundRect(dc, r.left, r.top, r.right, r.bottom, h, h);
}

void DrawSwitch(HDC dc, const RECT& item, bool on) {
  const SwitchGeometry g = ComputeSwitchGeometry(item, on);
  if (on) FillPill(dc, g.track, kAccent, kAccent);
  else FillPill(dc, g.track, RGB(188, 188, 188), RGB(160, 160, 160));
  {
    GdiObject<HBRUSH> knobBrush(CreateSolidBrush(kWhite));
    SelectedObject b(dc, knobBrush.get());
    SelectedObject p(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, g.knob.left, g.knob.top, g.knob.right, g.knob.bottom);
  }
  RECT text = g.text;
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColor = SetTextColor(dc, on ? kAccent : RGB(120, 120, 120));
  {
    SelectedObject font(dc, Gdi.UiFont.get());
    DrawTextW(dc, on ? L"已开启" : L"已关闭", -1, &text, DT_SINGLELINE | DT_VCENTER);
  }
  SetTextColor(dc, oldColor);
  SetBkMode(dc, oldMode);
}

void DrawOwnerButton(const DRAWITEMSTRUCT* item) {
  if (const bool* on = BoundSwitchFlag(static_cast<int>(item->CtlID))) {
    DrawSwitch(item->hDC, item->rcItem, *on);
    return;
  }
  DrawPushButton(item);
}

LRESULT CALLBACK ButtonHoverProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
  switch (msg) {
    case WM_MOUSEMOVE:
      if (!GetPropW(h, kHoverProp)) {
        SetPropW(h, kHoverProp, reinterpret_cast<HANDLE>(1));
        TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, h, 0};
        TrackMouseEvent(&tme);
        InvalidateRect(h, nullptr, TRUE);
      }
      break;
    case WM_MOUSELEAVE:
      RemovePropW(h, kHoverProp);
      InvalidateRect(h, nullptr, TRUE);
      break;
    case WM_NCDESTROY:
      // A property left on a destroyed window is the application's leak.
      RemovePropW(h, kHoverProp);
      RemoveWindowSubclass(h, ButtonHoverProc, id);
      break;
    default: break;
  }
  return DefSubclassProc(h, msg, wParam, lParam);
}

void PaintBackground(HWND hwnd, HDC dc) {
  RECT rc = {};
  GetClientRect(hwnd, &rc);
  RECT header = {0, 0, rc.right, S(44)};
  RECT body = {0, S(44), rc.right, rc.bottom};
  FillRect(dc, &header, Gdi.HeaderBrush.get());
  FillRect(dc, &body, Gdi.BodyBrush.get());
}

void PaintHeader(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT rc = {};
  GetClientRect(hwnd, &rc);
  const HeaderLayout l = ComputeHeaderLayout(hwnd);
  RECT strip = {0, 0, rc.right, S(44)};
  FillRect(dc, &strip, Gdi.HeaderBrush.get());
  {
    GdiObject<HBRUSH> accent(CreateSolidBrush(kAccent));
    RECT line = {0, 0, rc.right, S(3)};
    FillRect(dc, &line, accent.get());
    SelectedObject b(dc, accent.get());
    SelectedObject p(dc, GetStockObject(NULL_PEN));
    RoundRect(dc, l.badge.left, l.badge.top, l.badge.right, l.badge.bottom, S(8), S(8));
  }
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColor = SetTextColor(dc, kWhite);
  {
    SelectedObject font(dc, Gdi.TitleFont.get());
    RECT badge = l.badge;
    DrawTextW(dc, L"FTP", -1, &badge, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  }
  DrawHeaderText(dc, kHeaderTitle, l.titleX, Gdi.TitleFont.get(), kWhite, l.baseline);
  DrawHeaderText(dc, kMakerTagline, l.taglineX, Gdi.TaglineFont.get(), kWhite, l.baseline);
  DrawHeaderText(dc, kLinkCaption, l.captionX, Gdi.LinkFont.get(), RGB(190, 190, 190), l.baseline);
  DrawHeaderText(dc, kMakerHost, l.linkX, Gdi.LinkFont.get(), RGB(126, 200, 255), l.baseline);
  SetTextColor(dc, oldColor);
  SetBkMode(dc, oldMode);
  EndPaint(hwnd, &ps);
}

LRESULT ControlColor(UINT msg, HDC dc, HWND control) {
  if (msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX) {
    SetTextColor(dc, kText);
    SetBkColor(dc, kWhite);
    return reinterpret_cast<LRESULT>(Gdi.WhiteBrush.get());
  }
  SetBkMode(dc, TRANSPARENT);
  if (msg == WM_CTLCOLORSTATIC && control == Ui.Status) {
    SetTextColor(dc, StatusColor(ServerRunning.load(), ShownHealth()));
    return reinterpret_cast<LRESULT>(Gdi.HeaderBrush.get());
  }
  if (msg == WM_CTLCOLORSTATIC && control == Ui.Facts) {
    SetTextColor(dc, FactsColor(ShownHealth()));
    return reinterpret_cast<LRESULT>(Gdi.BodyBrush.get());
  }
  SetTextColor(dc, kText);
  return reinterpret_cast<LRESULT>(Gdi.BodyBrush.get());
}

bool OnHeaderSetCursor(HWND hwnd, LPARAM lParam) {
  if (LOWORD(lParam) != HTCLIENT) return false;
  POINT pt = {};
  GetCursorPos(&pt);
  ScreenToClient(hwnd, &pt);
  RECT link = GetLinkRect(hwnd);
  if (!PtInRect(&link, pt)) return false;
  SetCursor(LoadCursorW(nullptr, IDC_HAND));
  return true;
}

bool OnHeaderClick(HWND hwnd, LPARAM lParam) {
  POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  RECT link = GetLinkRect(hwnd);
  if (!PtInRect(&link, pt)) return false;
  ShellExecuteW(nullptr, L"open", kMakerUrl, nullptr, nullptr, SW_SHOWNORMAL);
  return true;
}
