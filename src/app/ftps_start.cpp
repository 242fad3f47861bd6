// The certificate for a start with 加密. It is made beside the exe the first time (about a
// second of key generation), then read back each start; the fingerprints go to the log, where
// an installer compares them with what a client shows.
#include "app/ftps_start.h"

#include <windows.h>

#include <mutex>

#include "ftp/implicitftps.h"
#include "ftp/tlscert.h"
#include "log/log.h"

namespace {

// Process state (a lock).
std::mutex ShownLock;
// Process state (ShownLock): the certificate the last start with 加密 used.
ShownCertificate Shown;

std::wstring ExeDir(const AppSettingsRecord& settings) {
  const size_t sep = settings.ExePath.find_last_of(L"\\/");
  return sep == std::wstring::npos ? std::wstring() : settings.ExePath.substr(0, sep + 1);
}

// A relative path in the settings file is taken beside the exe, not in whatever folder Tavix started from.
std::wstring BesideExe(const std::wstring& dir, const std::wstring& path) {
  if (path.empty() || path.find(L':') != std::wstring::npos || path[0] == L'\\' || path[0] == L'/') return path;
  return dir + path;
}

const wchar_t* ModeWords(FtpsMode mode) { return mode == FtpsMode::Required ? L"必须" : L"允许"; }

}  // namespace

bool PrepareFtps(const AppSettingsRecord& settings, ServiceConfig* config) {
  config->Ftps = FtpsModeFromNumber(settings.Ftps);
  config->Tls.reset();
  if (config->Ftps == FtpsMode::Off) return true;
  const std::wstring dir = ExeDir(settings);
  const std::wstring ownCert = BesideExe(dir, ReadIniText(settings.IniPath, kFtpsCertKey));
  const std::wstring ownKey = BesideExe(dir, ReadIniText(settings.IniPath, kFtpsKeyKey));
  TlsIdentity id = LoadOrMakeIdentity(dir, ownCert, ownKey, KeyProtection{ProtectPassword, UnprotectPassword});
  std::wstring why = id.Error;
  if (why.empty()) {
    const bool requireResume = ReadIniText(settings.IniPath, kFtpsResumeKey) == L"1";
    config->Tls = MakeTlsServer(id.CertPem, id.KeyPem, requireResume, &why);
    if (!config->Tls) why += L"（" + id.CertPath + L"）";
  }
  SecureZeroMemory(id.KeyPem.data(), id.KeyPem.size());
  if (!config->Tls) {
    LogLine(LogTopic::Error, L"加密证书无法使用：%s，服务未启动（如不需要加密，可在窗口中把加密设为关闭）", why.c_str());
    return false;
  }
  ShownCertificate shown{id.CertPath, id.CertPem, CertFingerprint(id.CertPem, true), CertFingerprint(id.CertPem, false)};
  if (id.Made) LogLine(LogTopic::Encrypt, L"已生成自签名证书 %s", id.CertPath.c_str());
  LogLine(LogTopic::Encrypt, L"加密：%s，证书 SHA-256 指纹 %s", ModeWords(config->Ftps), shown.Sha256.c_str());
  std::lock_guard<std::mutex> hold(ShownLock);
  Shown = std::move(shown);
  return true;
}

int ImplicitPortToOpen(int implicitPort, int port, FtpsMode mode) {
  switch (CheckImplicitPort(implicitPort, port, mode)) {
    case ImplicitPortCheck::None: return 0;
    case ImplicitPortCheck::Open: return implicitPort;
    case ImplicitPortCheck::OutOfRange:
      LogLine(LogTopic::Error, L"Tavix.ini 中 FtpsImplicitPort=%d 无效，应为 1-65535 的端口，隐式加密端口未打开",
              implicitPort);
      return 0;
    case ImplicitPortCheck::SameAsPort:
      LogLine(LogTopic::Error, L"Tavix.ini 中 FtpsImplicitPort=%d 与 FTP 端口相同，隐式加密端口未打开", implicitPort);
      return 0;
    case ImplicitPortCheck::EncryptionOff:
      LogLine(LogTopic::Service, L"加密设为关闭，隐式加密端口 %d 未打开", implicitPort);
      return 0;
  }
  return 0;
}

ShownCertificate CurrentCertificate() {
  std::lock_guard<std::mutex> hold(ShownLock);
  return Shown;
}
