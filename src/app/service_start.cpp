// The window's start of the service. Everything the settings decide is settled here, so
// the service is handed one complete configuration and never reads the settings itself.
#include "app/service_start.h"

#include <windows.h>
#include <shlobj.h>

#include "app/apply.h"
#include "app/ftps_start.h"
#include "base/errorwords.h"
#include "base/text.h"
#include "ftp/socket.h"
#include "log/log.h"
#include "settings/password.h"
#include "settings/settings.h"

namespace {

constexpr size_t PortTextChars = 31;
constexpr size_t DriveRootChars = 3;

constexpr wchar_t kPasvPortsKey[] = L"PasvPorts";
constexpr wchar_t kPasvAddressKey[] = L"PasvAddress";

// The shell walks missing parents by backslashes only, so "D:/a/b" is created
// in its backslash form; the text the user typed is what gets stored.
// 0 when the folder is there now, else the system's error.
DWORD EnsureFolder(const std::wstring& path) {
  std::wstring native = path;
  for (wchar_t& c : native) {
    if (c == L'/') c = L'\\';
  }
  const int made = SHCreateDirectoryExW(nullptr, native.c_str(), nullptr);
  if (made == ERROR_SUCCESS || GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
  return made == ERROR_ALREADY_EXISTS || made == ERROR_FILE_EXISTS ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                                                    : static_cast<DWORD>(made);
}

int ReadSeconds(const std::wstring& iniPath, const wchar_t* key) {
  if (iniPath.empty()) return 0;
  return static_cast<int>(GetPrivateProfileIntW(kIniSection, key, 0, iniPath.c_str()));
}

}  // namespace

int CheckedPort(const std::wstring& portText) {
  int port = ParseLeadingInt(portText.substr(0, PortTextChars));
  return port < MinPort || port > MaxPort ? 0 : port;
}

// A drive root such as D:\ keeps its separator.
std::wstring StoredRootPath(std::wstring path) {
  while (path.size() > DriveRootChars && IsSeparator(path.back())) path.pop_back();
  return path;
}

bool ReadPassiveSettings(const std::wstring& iniPath, PassiveConfig* config, const wchar_t** badKey) {
  *config = PassiveConfig{};
  std::wstring ports = ReadIniText(iniPath, kPasvPortsKey);
  std::wstring address = ReadIniText(iniPath, kPasvAddressKey);
  if (!ParsePassivePorts(ports, &config->FirstPort, &config->LastPort)) {
    *badKey = kPasvPortsKey;
    LogLine(LogTopic::Error, L"Tavix.ini 中 PasvPorts=%s 无效，应为端口范围（如 50000-50100），服务未启动", ports.c_str());
    return false;
  }
  if (!ParsePassiveAddress(address, &config->AnnouncedAddress)) {
    *badKey = kPasvAddressKey;
    LogLine(LogTopic::Error, L"Tavix.ini 中 PasvAddress=%s 无效，应为 IPv4 地址（如 203.0.113.7），服务未启动",
            address.c_str());
    return false;
  }
  if (config->FirstPort != 0) {
    LogLine(LogTopic::Service, L"被动模式端口 %d-%d", config->FirstPort, config->LastPort);
  }
  if (config->AnnouncedAddress != 0) {
    LogLine(LogTopic::Service, L"PASV 通告地址 %s", PeerAddressText(PeerAddress{config->AnnouncedAddress}).c_str());
  }
  return true;
}

ServiceLimits ReadServiceLimits(const std::wstring& iniPath) {
  ServiceLimits limits;
  limits.LoginTimeoutSec = ReadSeconds(iniPath, L"LoginTimeout");
  limits.LoginFailWindowSec = ReadSeconds(iniPath, L"LoginFailWindow");
  limits.LoginBlockSec = ReadSeconds(iniPath, L"LoginBlockTime");
  return limits;
}

StartOutcome StartFromWindow(const StartRequest& request) {
  int port = CheckedPort(request.PortText);
  if (port == 0) {
    LogLine(LogTopic::Error, L"端口号无效：%s（必须在 1-65535 之间），服务未启动",
            request.PortText.substr(0, PortTextChars).c_str());
    return StartOutcome::BadPort;
  }
  // Kept even when a later check fails.
  AppSettings.Port = port;
  // An empty box over a password that would not open is not a password anyone chose.
  if (AppSettings.PassUnreadable && request.Pass.empty()) {
    LogLine(LogTopic::Error, L"%s", kPasswordUnreadableText);
    return StartOutcome::PasswordUnreadable;
  }
  if (request.Path.empty()) {
    LogLine(LogTopic::Error, L"未设置保存路径，服务未启动");
    return StartOutcome::NoPath;
  }
  if (DWORD error = EnsureFolder(request.Path)) {
    LogLine(LogTopic::Error, L"保存路径无法创建：%s (错误码 %lu%s)，服务未启动", request.Path.c_str(), error,
            ErrorWords(error));
    return StartOutcome::PathNotCreated;
  }
  AppSettings.Path = StoredRootPath(request.Path);
  AppSettings.User = request.User;
  AppSettings.Pass = request.Pass;
  AppSettings.PassUnreadable = false;
  // The window's cleanup boxes go with it.
  CommitWindowSettings();
  ServiceConfig config;
  const wchar_t* badKey = nullptr;
  if (!ReadPassiveSettings(AppSettings.IniPath, &config.Passive, &badKey)) {
    return badKey == kPasvPortsKey ? StartOutcome::BadPasvPorts : StartOutcome::BadPasvAddress;
  }
  config.Port = port;
  config.Root = AppSettings.Path;
  config.User = AppSettings.User;
  config.Pass = AppSettings.Pass;
  config.Limits = ReadServiceLimits(AppSettings.IniPath);
  if (!PrepareFtps(AppSettings, &config)) return StartOutcome::BadCertificate;
  config.ImplicitPort = ImplicitPortToOpen(AppSettings.FtpsImplicitPort, port, config.Ftps);
  // Every copy ships with the same account.
  config.DefaultPassword = IsDefaultPassword(AppSettings.Pass);
  return StartServer(config);
}
