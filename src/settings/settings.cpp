// The settings record and Tavix.ini: one table of keys walked in file order.
//
// Numbers are read as text and parsed by ParseLeadingInt, so a value beyond the
// 32-bit range saturates instead of wrapping. A new file is started as UTF-16 with
// a byte-order mark so that the profile routines keep a Chinese user name or root
// folder intact (an ANSI file would lose them). The password is stored only in
// its per-user protected form.
#include "settings/settings.h"

#include <wincrypt.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "base/handles.h"
#include "log/format.h"

// Process state (main thread): what the window shows and the program runs by. No worker reads
// it: the cleanup is handed a job and the service a config, both copies.
AppSettingsRecord AppSettings;

namespace {

enum class Kind { Number, Mode, Switch, Text, Password };

struct SettingKey {
  const wchar_t* key;
  Kind kind;
  int AppSettingsRecord::*number;
  bool AppSettingsRecord::*flag;
  std::wstring AppSettingsRecord::*text;
  CleanupMode AppSettingsRecord::*mode;
  int lowerBound;    // Number: a smaller value becomes this
  size_t maxChars;   // Text and plain Pass: longer text is cut on load
  // Number whose default follows another field while CleanMode has a given value
  // (a file holding only Retention hands it to the active mode's number).
  int AppSettingsRecord::*defaultFrom;
  CleanupMode defaultFromMode;
};

constexpr int kNoBound = INT_MIN;

constexpr SettingKey Num(const wchar_t* key, int AppSettingsRecord::*field, int lowerBound = kNoBound,
                         int AppSettingsRecord::*defaultFrom = nullptr,
                         CleanupMode defaultFromMode = CleanupMode::ByAge) {
  return {key, Kind::Number, field, nullptr, nullptr, nullptr, lowerBound, 0, defaultFrom, defaultFromMode};
}
// Stored as the mode's number; a number that names no mode loads as by age.
constexpr SettingKey Mode(const wchar_t* key, CleanupMode AppSettingsRecord::*field) {
  return {key, Kind::Mode, nullptr, nullptr, nullptr, field, kNoBound, 0, nullptr, CleanupMode::ByAge};
}
constexpr SettingKey Switch(const wchar_t* key, bool AppSettingsRecord::*field) {
  return {key, Kind::Switch, nullptr, field, nullptr, nullptr, kNoBound, 0, nullptr, CleanupMode::ByAge};
}
constexpr SettingKey Text(const wchar_t* key, std::wstring AppSettingsRecord::*field, size_t maxChars,
                          Kind kind = Kind::Text) {
  return {key, kind, nullptr, nullptr, field, nullptr, kNoBound, maxChars, nullptr, CleanupMode::ByAge};
}

// File order. Defaults are those of a fresh AppSettingsRecord.
const SettingKey kSettingKeys[] = {
    Num(L"Port", &AppSettingsRecord::Port),
    Text(L"User", &AppSettingsRecord::User, 63),
    Text(L"Pass", &AppSettingsRecord::Pass, 63, Kind::Password),
    Text(L"Path", &AppSettingsRecord::Path, 511),
    Mode(L"CleanMode", &AppSettingsRecord::CleanMode),
    Num(L"Retention", &AppSettingsRecord::Retention),
    Num(L"RetTime", &AppSettingsRecord::RetTime, 1, &AppSettingsRecord::Retention, CleanupMode::ByAge),
    Num(L"RetCount", &AppSettingsRecord::RetCount, 1, &AppSettingsRecord::Retention, CleanupMode::ByCount),
    Num(L"DiskFreeG", &AppSettingsRecord::DiskFreeG, 1),
    Num(L"DiskDays", &AppSettingsRecord::DiskDays, 1),
    Switch(L"AutoClean", &AppSettingsRecord::AutoClean),
    Switch(L"AutoStartSrv", &AppSettingsRecord::AutoStartSrv),
    Switch(L"Watchdog", &AppSettingsRecord::Watchdog),
    Num(L"LogKeepDays", &AppSettingsRecord::LogKeepDays, 1),
    Num(L"LogKeepMB", &AppSettingsRecord::LogKeepMB, 1),
    Num(L"LogDetail", &AppSettingsRecord::LogDetail, 0),
    Num(L"Ftps", &AppSettingsRecord::Ftps),
    Num(L"FtpsImplicitPort", &AppSettingsRecord::FtpsImplicitPort),
};

constexpr wchar_t kProtectedPrefix[] = L"dpapi:";


// 0, or the system error of the failed write.
DWORD WriteIniText(const std::wstring& iniPath, const wchar_t* key, const std::wstring& value) {
  if (WritePrivateProfileStringW(kIniSection, key, value.c_str(), iniPath.c_str())) return 0;
  const DWORD error = GetLastError();
  return error ? error : ERROR_WRITE_FAULT;
}

std::wstring NumberText(int value) { return FormatBounded(32, L"%d", value); }

void StartUnicodeFileIfNew(const std::wstring& iniPath) {
  FileHandle f(CreateFileW(iniPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return;
  LARGE_INTEGER size;
  if (GetFileSizeEx(f.get(), &size) && size.QuadPart == 0) {
    const unsigned char bom[2] = {0xFF, 0xFE};
    DWORD written = 0;
    WriteFile(f.get(), bom, sizeof(bom), &written, nullptr);
  }
}

void LoadKey(const std::wstring& iniPath, const SettingKey& k, const AppSettingsRecord& defaults,
             AppSettingsRecord& s) {
  switch (k.kind) {
    case Kind::Number: {
      int fallback = defaults.*k.number;
      if (k.defaultFrom && s.CleanMode == k.defaultFromMode) fallback = s.*k.defaultFrom;
      int v = ParseLeadingInt(ReadIniText(iniPath, k.key, NumberText(fallback)));
      if (v < k.lowerBound) v = k.lowerBound;
      s.*k.number = v;
      break;
    }
    case Kind::Mode:
      s.*k.mode = CleanupModeFromNumber(
          ParseLeadingInt(ReadIniText(iniPath, k.key, NumberText(CleanupModeNumber(defaults.*k.mode)))));
      break;
    case Kind::Switch:
      s.*k.flag = ParseLeadingInt(ReadIniText(iniPath, k.key, NumberText(defaults.*k.flag ? 1 : 0))) != 0;
      break;
    case Kind::Text:
      s.*k.text = ReadIniText(iniPath, k.key, defaults.*k.text).substr(0, k.maxChars);
      break;
    case Kind::Password: {
      std::wstring stored = ReadIniText(iniPath, k.key, defaults.*k.text);
      std::wstring plain;
      // A plain value is a password typed into the file by hand; the next save protects it.
      // A protected one that does not open is no password at all: its text must never become one.
      s.PassUnreadable = false;
      if (UnprotectPassword(stored, &plain)) {
        s.*k.text = plain;
      } else if (IsProtectedPassword(stored)) {
        (s.*k.text).clear();
        s.PassUnreadable = true;
      } else {
        s.*k.text = stored.substr(0, k.maxChars);
      }
      break;
    }
  }
}

// 0, or the system error of the failed write.
DWORD SaveKey(const std::wstring& iniPath, const SettingKey& k, const AppSettingsRecord& s) {
  switch (k.kind) {
    case Kind::Number:
      return WriteIniText(iniPath, k.key, NumberText(s.*k.number));
    case Kind::Mode:
      return WriteIniText(iniPath, k.key, NumberText(CleanupModeNumber(s.*k.mode)));
    case Kind::Switch:
      return WriteIniText(iniPath, k.key, NumberText(s.*k.flag ? 1 : 0));
    case Kind::Text:
      return WriteIniText(iniPath, k.key, s.*k.text);
    case Kind::Password: {
      // Without protection the line is left as it is: the plain password never reaches the file.
      // A stored value this user cannot open stays too, until a start takes a new password.
      if (s.PassUnreadable) break;
      std::wstring stored = ProtectPassword(s.*k.text);
      return stored.empty() ? 0 : WriteIniText(iniPath, k.key, stored);
    }
  }
  return 0;
}

}  // namespace

std::wstring ReadIniText(const std::wstring& iniPath, const wchar_t* key, const std::wstring& fallback) {
  // An empty path would make the profile routines fall back to win.ini.
  if (iniPath.empty()) return fallback;
  std::vector<wchar_t> buf(256);
  for (;;) {
    DWORD n = GetPrivateProfileStringW(kIniSection, key, fallback.c_str(), buf.data(), static_cast<DWORD>(buf.size()),
                                       iniPath.c_str());
    if (n + 1 < buf.size() || buf.size() >= (1u << 20)) return std::wstring(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

int ActiveRetention(const AppSettingsRecord& s) { return s.CleanMode == CleanupMode::ByAge ? s.RetTime : s.RetCount; }

void LoadSettingsFrom(const std::wstring& iniPath, AppSettingsRecord& s) {
  const AppSettingsRecord defaults;
  for (const SettingKey& k : kSettingKeys) LoadKey(iniPath, k, defaults, s);
  s.ShownCleanMode = s.CleanMode;
  s.Retention = ActiveRetention(s);
}

DWORD SaveSettingsTo(const std::wstring& iniPath, const AppSettingsRecord& s) {
  if (iniPath.empty()) return 0;
  StartUnicodeFileIfNew(iniPath);
  // Every key is still tried, so one refused line costs only that line; the caller hears of it once.
  DWORD firstError = 0;
  for (const SettingKey& k : kSettingKeys) {
    const DWORD error = SaveKey(iniPath, k, s);
    if (error && !firstError) firstError = error;
  }
  return firstError;
}

void LoadSettings() { LoadSettingsFrom(AppSettings.IniPath, AppSettings); }

DWORD SaveSettings() { return SaveSettingsTo(AppSettings.IniPath, AppSettings); }

std::wstring ProtectPassword(const std::wstring& plain) {
  // The terminator goes in too, so an empty password is still a non-empty blob.
  DATA_BLOB in;
  in.pbData = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(plain.c_str()));
  in.cbData = static_cast<DWORD>((plain.size() + 1) * sizeof(wchar_t));
  DATA_BLOB out = {};
  if (!CryptProtectData(&in, L"Tavix", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return L"";
  DWORD chars = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  std::wstring text;
  if (CryptBinaryToStringW(out.pbData, out.cbData, flags, nullptr, &chars) && chars > 0) {
    std::vector<wchar_t> buf(chars);
    if (CryptBinaryToStringW(out.pbData, out.cbData, flags, buf.data(), &chars)) {
      text = kProtectedPrefix + std::wstring(buf.data(), chars);
    }
  }
  LocalFree(out.pbData);
  return text;
}

bool IsProtectedPassword(const std::wstring& stored) {
  return stored.compare(0, wcslen(kProtectedPrefix), kProtectedPrefix) == 0;
}

bool UnprotectPassword(const std::wstring& stored, std::wstring* plain) {
  const size_t prefixLen = wcslen(kProtectedPrefix);
  if (!IsProtectedPassword(stored)) return false;
  std::wstring encoded = stored.substr(prefixLen);
  DWORD bytes = 0;
  if (!CryptStringToBinaryW(encoded.c_str(), static_cast<DWORD>(encoded.size()), CRYPT_STRING_BASE64, nullptr, &bytes,
                            nullptr, nullptr) ||
      bytes == 0) {
    return false;
  }
  std::vector<BYTE> blob(bytes);
  if (!CryptStringToBinaryW(encoded.c_str(), static_cast<DWORD>(encoded.size()), CRYPT_STRING_BASE64, blob.data(),
                            &bytes, nullptr, nullptr)) {
    return false;
  }
  DATA_BLOB in = {bytes, blob.data()};
  DATA_BLOB out = {};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
  bool ok = out.cbData >= sizeof(wchar_t) && out.cbData % sizeof(wchar_t) == 0;
  if (ok) {
    const wchar_t* chars = reinterpret_cast<const wchar_t*>(out.pbData);
    size_t n = out.cbData / sizeof(wchar_t);
    ok = chars[n - 1] == L'\0';
    if (ok) *plain = std::wstring(chars, n - 1);
  }
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return ok;
}
