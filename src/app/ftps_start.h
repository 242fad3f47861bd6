// What a start needs for the 加密 setting: the certificate pair (made at the first start that
// needs it) and the TLS side the sessions share.
#pragma once

#include <string>

#include "ftp/serviceconfig.h"
#include "settings/settings.h"

// Settings-file keys beyond the window's: the owner's own PEM certificate and key (paths,
// relative ones beside the exe), and FtpsResume=1 to refuse data connections that do not
// resume the control connection's TLS session.
constexpr wchar_t kFtpsCertKey[] = L"FtpsCert";
constexpr wchar_t kFtpsKeyKey[] = L"FtpsKey";
constexpr wchar_t kFtpsResumeKey[] = L"FtpsResume";

// Sets config->Ftps and, unless 加密 is 关闭, config->Tls. False, with an "[错误]" line in
// words, when the certificate pair cannot be used: the service is then not started.
bool PrepareFtps(const AppSettingsRecord& settings, ServiceConfig* config);
// The implicit-FTPS port (FtpsImplicitPort) this start opens beside `port`, or 0; a value that
// cannot be used is logged in words and leaves only the main port open.
int ImplicitPortToOpen(int implicitPort, int port, FtpsMode mode);

// The certificate the last start with 加密 used: its file and fingerprints (empty before one).
struct ShownCertificate {
  std::wstring Path;
  std::string Pem;
  std::wstring Sha256;
  std::wstring Sha1;
};
ShownCertificate CurrentCertificate();
