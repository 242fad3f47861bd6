// Start at logon: the TavixServer value under the current user's Run key is the only store of the choice.
#include "guard/guard.h"

#include "base/handles.h"
#include "log/log.h"

namespace {

// The current user's Run key, or none when it cannot be opened.
RegKeyHandle OpenRunKey(REGSAM access) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, access, &key) != ERROR_SUCCESS) return {};
  return RegKeyHandle(key);
}

}  // namespace

std::wstring StartAtLogonCommand(const std::wstring& exePath) { return L"\"" + exePath + L"\" /autostart"; }

bool QueryStartAtLogon() {
  RegKeyHandle key = OpenRunKey(KEY_QUERY_VALUE);
  if (!key.valid()) return false;
  // Any type and content counts: the value's presence is the choice.
  return RegQueryValueExW(key.get(), kStartAtLogonValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void SetStartAtLogon(bool on, const std::wstring& exePath) {
  RegKeyHandle key = OpenRunKey(KEY_SET_VALUE);
  if (!key.valid()) {
    LogLine(LogTopic::StartAtLogon, L"打开注册表失败");
    return;
  }
  if (on) {
    std::wstring data = StartAtLogonCommand(exePath);
    DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    LONG r = RegSetValueExW(key.get(), kStartAtLogonValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (r == ERROR_SUCCESS) LogLine(LogTopic::StartAtLogon, L"已注册开机启动");
    else LogLine(LogTopic::StartAtLogon, L"注册失败(%d)", static_cast<int>(r));
    return;
  }
  LONG r = RegDeleteValueW(key.get(), kStartAtLogonValue);
  if (r == ERROR_SUCCESS) LogLine(LogTopic::StartAtLogon, L"已注销开机启动");
  else if (r == ERROR_FILE_NOT_FOUND) LogLine(LogTopic::StartAtLogon, L"尚未注册，无需注销");
  else LogLine(LogTopic::StartAtLogon, L"注销失败(%d)", static_cast<int>(r));
}
