// The process-wide settings record and the settings file beside the exe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/text.h"
#include "settings/cleanmode.h"

struct AppSettingsRecord {
  // Persistent, in file order.
  int Port = 21;
  std::wstring User = L"admin";
  std::wstring Pass = L"kelpo";
  std::wstring Path = L"D:\\image";
  CleanupMode CleanMode = CleanupMode::ByAge;
  int Retention = 30;
  int RetTime = 30;
  int RetCount = 500;
  int DiskFreeG = 10;
  int DiskDays = 3;
  bool AutoClean = false;
  bool AutoStartSrv = false;
  bool Watchdog = true;
  // The log's history and detail (LogDetail: 0 every line, 1 concise).
  int LogKeepDays = 30;
  int LogKeepMB = 1024;
  int LogDetail = 0;
  // 加密 (FTPS): 0 关闭, 1 允许, 2 必须; a file without the key is 允许.
  int Ftps = 1;
  // A second port for implicit FTPS (TLS from the first byte), 0: none; used only when 加密 is not 关闭.
  int FtpsImplicitPort = 0;

  // Not stored.
  CleanupMode ShownCleanMode = CleanupMode::ByAge;
  bool StartAtLogon = false;
  bool NoSpawnWatchdog = false;
  // The file's Pass is protected but would not open for this Windows user (a file from another
  // PC or user): Pass is then empty, the service is not started with it and the line is kept.
  bool PassUnreadable = false;
  uint64_t LastAutoCleanTick = 0;
  std::wstring IniPath;
  std::wstring LogPath;
  std::wstring ExePath;
};

// Main thread only; workers are handed copies (its mark in settings.cpp).
extern AppSettingsRecord AppSettings;

constexpr wchar_t kIniSection[] = L"FTP";

// What `Retention` is made from: RetTime in by-age mode, RetCount in the other two.
int ActiveRetention(const AppSettingsRecord& s);

// A key's text in the settings file, or `fallback` when the key is absent; read whole, however long.
std::wstring ReadIniText(const std::wstring& iniPath, const wchar_t* key, const std::wstring& fallback = L"");
// Reads every key of `iniPath` into `s` (defaults for what is missing).
void LoadSettingsFrom(const std::wstring& iniPath, AppSettingsRecord& s);
// Writes every key of `s` to `iniPath`, the password protected: 0, or the first system error
// of a refused write (every key is still tried). An empty path writes nothing.
DWORD SaveSettingsTo(const std::wstring& iniPath, const AppSettingsRecord& s);

// The process-wide forms: AppSettings <-> AppSettings.IniPath. Whether the password would not
// open (PassUnreadable) and a refused write are the caller's to tell.
void LoadSettings();
DWORD SaveSettings();

// Logged at load and shown when a start is refused for it.
inline constexpr wchar_t kPasswordUnreadableText[] =
    L"无法解密保存的密码（设置文件可能来自另一台电脑或另一个 Windows 用户），请重新输入密码";

// Per-user protection of the stored password (text form for the INI file).
std::wstring ProtectPassword(const std::wstring& plain);
// True when `stored` has the protected form, whether or not it opens here.
bool IsProtectedPassword(const std::wstring& stored);
// False when `stored` is not a protected value this user can open.
bool UnprotectPassword(const std::wstring& stored, std::wstring* plain);
