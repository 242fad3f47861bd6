// Run-time lookups of the DPI functions newer than Windows 7, with their fallbacks.
#include "app/dpi.h"

#include <string>

#include "base/handles.h"

namespace {

FARPROC SystemProc(const wchar_t* dll, const char* name) {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  // The full path keeps a DLL of the same name beside the exe from being loaded instead. The module
  // is never freed: the pointers found in it stay in use (user32 is loaded anyway, shcore is small).
  std::wstring path = std::wstring(folder, length) + L"\\" + dll;
  HMODULE module = LoadLibraryW(path.c_str());
  return module ? GetProcAddress(module, name) : nullptr;
}

template <class F>
void LookUp(F* target, const wchar_t* dll, const char* name) {
  *target = reinterpret_cast<F>(LookUpSystemProc(dll, name));
}

}  // namespace

// Process state (set before main runs, by a test build): see dpi.h.
SystemProcLookup LookUpSystemProc = SystemProc;

DpiFunctions LookUpDpiFunctions() {
  DpiFunctions f;
  LookUp(&f.SetProcessDpiAwarenessContext, L"user32.dll", "SetProcessDpiAwarenessContext");
  LookUp(&f.SetProcessDpiAwareness, L"shcore.dll", "SetProcessDpiAwareness");
  LookUp(&f.GetDpiForSystem, L"user32.dll", "GetDpiForSystem");
  return f;
}

DpiAwareness MakeProcessDpiAware(const DpiFunctions& f) {
  // Windows 10 before 1703 has the function but not the v2 context: it fails with invalid parameter.
  if (f.SetProcessDpiAwarenessContext) {
    if (f.SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return DpiAwareness::PerMonitorV2;
    if (GetLastError() == ERROR_ACCESS_DENIED) return DpiAwareness::AlreadySet;
  }
  if (f.SetProcessDpiAwareness) {
    HRESULT hr = f.SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE);
    if (SUCCEEDED(hr)) return DpiAwareness::PerMonitor;
    if (hr == E_ACCESSDENIED) return DpiAwareness::AlreadySet;
  }
  SetProcessDPIAware();
  return DpiAwareness::System;
}

int StartDpi(const DpiFunctions& f) {
  int dpi = 0;
  if (f.GetDpiForSystem) {
    dpi = static_cast<int>(f.GetDpiForSystem());
  } else {
    WindowDc screen(nullptr);
    if (screen.valid()) dpi = GetDeviceCaps(screen.get(), LOGPIXELSX);
  }
  // Sizes scaled by 0 would leave an empty window.
  return dpi > 0 ? dpi : 96;
}
