// Linked only into the test build TavixNoDpiLookups.exe: every run-time lookup of a system function
// fails, as on Windows 7, and each name asked for is added to refused-lookups.txt beside the exe, so
// a test can see that the fallbacks ran.
#include <string>

#include "app/dpi.h"
#include "base/handles.h"

namespace {

FARPROC RefuseAndRecord(const wchar_t*, const char* name) {
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path = exe;
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"refused-lookups.txt";
  FileHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr));
  if (file.valid()) {
    std::string line = std::string(name) + "\n";
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  return nullptr;
}

const bool Installed = [] {
  LookUpSystemProc = RefuseAndRecord;
  return true;
}();

}  // namespace
