// The certificate of the encrypted sessions: made at the first start that needs it beside the exe
// (Tavix.crt, and Tavix.key protected for this Windows user like the password), or the owner's own
// PEM pair named in the settings file.
#pragma once

#include <string>
#include <vector>

constexpr wchar_t kCertFileName[] = L"Tavix.crt";
constexpr wchar_t kKeyFileName[] = L"Tavix.key";

struct TlsIdentity {
  std::string CertPem;
  std::string KeyPem;
  bool Made = false;       // made by this call
  std::wstring CertPath;   // where the certificate is
  std::wstring Error;      // not empty: no usable pair, in words
};

// A new RSA-2048 key and a self-signed certificate valid for ten years from `notBefore`
// ("YYYYMMDDhhmmss", UTC), naming `hostName` and carrying it and `addresses` (IPv4, host
// order) as subject alternative names. False when the library fails.
bool MakeSelfSigned(const std::wstring& hostName, const std::vector<unsigned long>& addresses,
                    const std::string& notBefore, std::string* certPem, std::string* keyPem);

// A certificate serial from 16 random bytes: positive and with a first byte that is not zero, so
// its DER integer is minimal. Strict parsers (OpenSSL among them) refuse a padded one.
void ShapeSerial(unsigned char (&serial)[16]);

// How the key beside the exe is kept: the password's per-user protection, handed in by the caller.
struct KeyProtection {
  std::wstring (*Protect)(const std::wstring& plain);  // empty on failure
  bool (*Unprotect)(const std::wstring& stored, std::wstring* plain);
};

// The pair for a start: `ownCert` and `ownKey` (both or neither) name the owner's PEM files;
// without them the pair beside the exe in `exeDir` (ending in a separator) is read, or made when absent.
TlsIdentity LoadOrMakeIdentity(const std::wstring& exeDir, const std::wstring& ownCert, const std::wstring& ownKey,
                               const KeyProtection& protection);

// "AB:CD:..." of the first certificate in `certPem`; empty when it does not parse.
std::wstring CertFingerprint(const std::string& certPem, bool sha256);
