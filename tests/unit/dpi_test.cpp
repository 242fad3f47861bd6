// The DPI set-up on systems that have all, some or none of the functions newer than Windows 7.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dpi.h"

namespace {

// What the stand-ins for the system's functions answer, and which of them ran.
struct FakeSystem {
  BOOL contextResult = FALSE;
  DWORD contextError = 0;
  HRESULT shcoreResult = E_FAIL;
  std::vector<std::string> calls;
};
FakeSystem* Fake = nullptr;

BOOL WINAPI FakeSetContext(DPI_AWARENESS_CONTEXT context) {
  Fake->calls.push_back(context == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 ? "context v2" : "context other");
  SetLastError(Fake->contextError);
  return Fake->contextResult;
}

HRESULT WINAPI FakeSetAwareness(PROCESS_DPI_AWARENESS awareness) {
  Fake->calls.push_back(awareness == PROCESS_PER_MONITOR_DPI_AWARE ? "shcore per-monitor" : "shcore other");
  return Fake->shcoreResult;
}

UINT WINAPI FakeDpiForSystem() { return 144; }

}  // namespace

TEST(DpiAwareness, EachSystemTakesTheNewestCallItHasAndStopsAtTheFirstThatCounts) {
  struct Case {
    const char* system;
    bool hasContext, hasShcore;
    BOOL contextResult;
    DWORD contextError;
    HRESULT shcoreResult;
    DpiAwareness expected;
    std::vector<std::string> calls;
  } cases[] = {
      {"Windows 10 1703 on", true, true, TRUE, 0, S_OK, DpiAwareness::PerMonitorV2, {"context v2"}},
      // Before 1703 the function exists but refuses the v2 context.
      {"Windows 10 1607", true, true, FALSE, ERROR_INVALID_PARAMETER, S_OK, DpiAwareness::PerMonitor,
       {"context v2", "shcore per-monitor"}},
      {"Windows 8.1", false, true, FALSE, 0, S_OK, DpiAwareness::PerMonitor, {"shcore per-monitor"}},
      // The manifest set the awareness first: nothing is changed.
      {"manifest, Windows 10", true, true, FALSE, ERROR_ACCESS_DENIED, S_OK, DpiAwareness::AlreadySet,
       {"context v2"}},
      {"manifest, Windows 8.1", false, true, FALSE, 0, E_ACCESSDENIED, DpiAwareness::AlreadySet,
       {"shcore per-monitor"}},
      {"shcore fails otherwise", false, true, FALSE, 0, E_INVALIDARG, DpiAwareness::System, {"shcore per-monitor"}},
      {"Windows 7", false, false, FALSE, 0, S_OK, DpiAwareness::System, {}},
  };
  for (const Case& c : cases) {
    FakeSystem fake{c.contextResult, c.contextError, c.shcoreResult, {}};
    Fake = &fake;
    DpiFunctions f;
    if (c.hasContext) f.SetProcessDpiAwarenessContext = FakeSetContext;
    if (c.hasShcore) f.SetProcessDpiAwareness = FakeSetAwareness;
    EXPECT_EQ(MakeProcessDpiAware(f), c.expected) << c.system;
    EXPECT_EQ(fake.calls, c.calls) << c.system;
  }
  Fake = nullptr;
}

TEST(DpiAwareness, StartDpiComesFromGetDpiForSystemElseFromTheScreenDc) {
  DpiFunctions f;
  f.GetDpiForSystem = FakeDpiForSystem;
  EXPECT_EQ(StartDpi(f), 144);

  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  int fromDc = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(StartDpi(DpiFunctions{}), fromDc);
}

TEST(DpiAwareness, LookupsNameFunctionsTheSystemHas) {
  // Wine has all three: a misspelt name or DLL would silently take the Windows 7 path everywhere.
  DpiFunctions found = LookUpDpiFunctions();
  EXPECT_NE(found.SetProcessDpiAwarenessContext, nullptr);
  EXPECT_NE(found.SetProcessDpiAwareness, nullptr);
  EXPECT_NE(found.GetDpiForSystem, nullptr);
  EXPECT_EQ(LookUpSystemProc(L"user32.dll", "NoSuchFunctionAnywhere"), nullptr);
  EXPECT_EQ(LookUpSystemProc(L"nosuchdll.dll", "GetDpiForSystem"), nullptr);
}
