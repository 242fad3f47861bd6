// The window's child controls: their creation, fonts and layout.
#pragma once

#include <windows.h>

#include "app/ui.h"

LogLayout ComputeLogLayout(int clientW, int clientH);

void CreateFonts();
void CreateControls(HWND parent);

// The server's state in the Start and Stop buttons and the status text.
void UpdateServerStatus(bool running);
void LayoutControls();
