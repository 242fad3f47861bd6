// DPI awareness and the start-up DPI on every Windows from 7 SP1 on.
//
// The loader refuses an exe that imports a function its Windows lacks, before any of its code
// runs. So the DPI functions newer than Windows 7 are looked up here at run time, and the rest of
// the program asks this file instead of calling them: per-monitor awareness v2 (Windows 10 1703),
// else per-monitor awareness (8.1, shcore), else system awareness (Vista); the DPI from
// GetDpiForSystem (10 1607), else from the screen DC, which gives the real DPI once the process is
// aware. scripts/check_imports.py fails the tests when the exe imports anything newer.
#pragma once

#include <windows.h>
#include <shellscalingapi.h>

// The functions newer than Windows 7 the DPI set-up uses; null where the system lacks one.
struct DpiFunctions {
  BOOL(WINAPI* SetProcessDpiAwarenessContext)(DPI_AWARENESS_CONTEXT) = nullptr;
  HRESULT(WINAPI* SetProcessDpiAwareness)(PROCESS_DPI_AWARENESS) = nullptr;
  UINT(WINAPI* GetDpiForSystem)() = nullptr;
};

// Finds a function of a DLL of the system folder; null when the DLL or the function is absent.
// A test build replaces it to play a Windows that has none of them.
using SystemProcLookup = FARPROC (*)(const wchar_t* dll, const char* name);
extern SystemProcLookup LookUpSystemProc;

DpiFunctions LookUpDpiFunctions();

// Which call made the process DPI aware. AlreadySet: the manifest had done it (a later call is
// refused with access denied), so nothing was changed.
enum class DpiAwareness { PerMonitorV2, PerMonitor, System, AlreadySet };
DpiAwareness MakeProcessDpiAware(const DpiFunctions& f);

// The DPI every size is scaled by at start; call it after MakeProcessDpiAware.
int StartDpi(const DpiFunctions& f);
