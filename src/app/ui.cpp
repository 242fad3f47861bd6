// The window's shared state (ui.h).
#include "app/ui.h"

HWND MainWindow = nullptr;
MainControls Ui;
UiResources Gdi;
int CurrentDpi = 96;

void DeleteUiResources() { Gdi = UiResources(); }
