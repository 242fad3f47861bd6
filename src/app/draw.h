// The window's own look: background, header strip, owner-drawn buttons and switches, control colours.
#pragma once

#include <windows.h>

#include "app/ui.h"

HeaderLayout LayoutHeader(int clientW, int taglineW, int captionW, int linkW);
// Measures the header texts in their fonts on the window's DC.
HeaderLayout ComputeHeaderLayout(HWND hwnd);
// The clickable area of the web address.
RECT LinkRectOf(const HeaderLayout& l);
RECT GetLinkRect(HWND hwnd);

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
