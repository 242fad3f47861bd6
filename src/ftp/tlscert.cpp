// The certificate pair. The key beside the exe is kept only in its per-user protected form, so a
// copy of the folder carries no usable key; the certificate is plain, for export and pinning.
#include "ftp/tlscert.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

#include <memory>

#include "base/handles.h"
#include "base/text.h"
#include "ftp/smallfile.h"
#include "log/format.h"

namespace {

constexpr size_t PemRoom = 8192;
constexpr size_t MaxPemFile = 64 * 1024;

bool ReadPemFile(const std::wstring& path, std::string* out) {
  return ReadSmallFile(path, MaxPemFile, out) == ERROR_SUCCESS;
}

bool WriteNewFile(const std::wstring& path, const std::string& bytes) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  DWORD put = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
         put == bytes.size();
}

std::wstring ComputerName() {
  wchar_t name[256] = {};
  DWORD chars = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &chars) || chars == 0) return L"localhost";
  return std::wstring(name, chars);
}

// The computer's IPv4 addresses as its own name resolves them, loopback first.
std::vector<unsigned long> ComputerAddresses() {
  std::vector<unsigned long> out{0x7F000001UL};
  char host[256] = {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (gethostname(host, sizeof host) != 0 || getaddrinfo(host, nullptr, &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const unsigned long bits = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    bool known = false;
    for (unsigned long b : out) known = known || b == bits;
    if (!known) out.push_back(bits);
  }
  freeaddrinfo(found);
  return out;
}

std::string UtcNowStamp() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  return WideToUtf8(FormatBounded(16, L"%04u%02u%02u%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                                  now.wMinute, now.wSecond));
}

struct Random {
  mbedtls_entropy_context Entropy;
  mbedtls_ctr_drbg_context Drbg;
  Random() {
    mbedtls_entropy_init(&Entropy);
    mbedtls_ctr_drbg_init(&Drbg);
  }
  ~Random() {
    mbedtls_ctr_drbg_free(&Drbg);
    mbedtls_entropy_free(&Entropy);
  }
  bool Seed() { return mbedtls_ctr_drbg_seed(&Drbg, mbedtls_entropy_func, &Entropy, nullptr, 0) == 0; }
};

// Ten years on: the same moment of the year ten later (a 29 February ends on the 28th).
std::string TenYearsAfter(const std::string& stamp) {
  std::string out = stamp;
  const int year = std::stoi(stamp.substr(0, 4)) + 10;
  out.replace(0, 4, std::to_string(year));
  if (out.compare(4, 4, "0229") == 0) out.replace(4, 4, "0228");
  return out;
}

bool WriteCertificate(mbedtls_pk_context& key, Random& random, const std::wstring& hostName,
                      const std::vector<unsigned long>& addresses, const std::string& notBefore, std::string* certPem) {
  const std::string host = WideToUtf8(hostName);
  std::vector<unsigned char> ipBytes(addresses.size() * 4);
  std::vector<mbedtls_x509_san_list> names(1 + addresses.size());
  names[0].node.type = MBEDTLS_X509_SAN_DNS_NAME;
  names[0].node.san.unstructured_name.p = reinterpret_cast<unsigned char*>(const_cast<char*>(host.data()));
  names[0].node.san.unstructured_name.len = host.size();
  for (size_t i = 0; i < addresses.size(); ++i) {
    unsigned char* ip = &ipBytes[i * 4];
    for (int b = 0; b < 4; ++b) ip[b] = static_cast<unsigned char>(addresses[i] >> (24 - 8 * b));
    names[i + 1].node.type = MBEDTLS_X509_SAN_IP_ADDRESS;
    names[i + 1].node.san.unstructured_name.p = ip;
    names[i + 1].node.san.unstructured_name.len = 4;
  }
  for (size_t i = 0; i + 1 < names.size(); ++i) names[i].next = &names[i + 1];
  names.back().next = nullptr;

  mbedtls_x509write_cert crt;
  mbedtls_x509write_crt_init(&crt);
  const std::string subject = "CN=" + host + ",O=Tavix";
  unsigned char serial[16];
  mbedtls_ctr_drbg_random(&random.Drbg, serial, sizeof serial);
  ShapeSerial(serial);
  mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
  mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
  mbedtls_x509write_crt_set_subject_key(&crt, &key);
  mbedtls_x509write_crt_set_issuer_key(&crt, &key);
  auto buffer = std::make_unique<unsigned char[]>(PemRoom);
  const bool ok = mbedtls_x509write_crt_set_subject_name(&crt, subject.c_str()) == 0 &&
                  mbedtls_x509write_crt_set_issuer_name(&crt, subject.c_str()) == 0 &&
                  mbedtls_x509write_crt_set_serial_raw(&crt, serial, sizeof serial) == 0 &&
                  mbedtls_x509write_crt_set_validity(&crt, notBefore.c_str(), TenYearsAfter(notBefore).c_str()) == 0 &&
                  mbedtls_x509write_crt_set_basic_constraints(&crt, 1, 0) == 0 &&
                  mbedtls_x509write_crt_set_subject_key_identifier(&crt) == 0 &&
                  mbedtls_x509write_crt_set_subject_alternative_name(&crt, names.data()) == 0 &&
                  mbedtls_x509write_crt_pem(&crt, buffer.get(), PemRoom, mbedtls_ctr_drbg_random, &random.Drbg) == 0;
  mbedtls_x509write_crt_free(&crt);
  if (ok) *certPem = reinterpret_cast<const char*>(buffer.get());
  return ok;
}

TlsIdentity ReadOwnPair(const std::wstring& certPath, const std::wstring& keyPath) {
  TlsIdentity id;
  id.CertPath = certPath;
  if (!ReadPemFile(certPath, &id.CertPem)) id.Error = L"证书文件无法读取：" + certPath;
  else if (!ReadPemFile(keyPath, &id.KeyPem)) id.Error = L"私钥文件无法读取：" + keyPath;
  return id;
}

TlsIdentity MakePairBeside(const std::wstring& certPath, const std::wstring& keyPath, const KeyProtection& protection) {
  TlsIdentity id;
  id.CertPath = certPath;
  if (!MakeSelfSigned(ComputerName(), ComputerAddresses(), UtcNowStamp(), &id.CertPem, &id.KeyPem)) {
    id.Error = L"无法生成加密证书";
    return id;
  }
  const std::wstring protectedKey = protection.Protect(Utf8ToWide(id.KeyPem));
  if (protectedKey.empty() || !WriteNewFile(keyPath, WideToUtf8(protectedKey)) || !WriteNewFile(certPath, id.CertPem)) {
    DeleteFileW(keyPath.c_str());
    id.Error = L"无法在程序目录保存证书：" + certPath;
    return id;
  }
  id.Made = true;
  return id;
}

}  // namespace

void ShapeSerial(unsigned char (&serial)[16]) {
  serial[0] = static_cast<unsigned char>((serial[0] & 0x3F) | 0x40);
}

bool MakeSelfSigned(const std::wstring& hostName, const std::vector<unsigned long>& addresses,
                    const std::string& notBefore, std::string* certPem, std::string* keyPem) {
  Random random;
  if (!random.Seed()) return false;
  mbedtls_pk_context key;
  mbedtls_pk_init(&key);
  auto buffer = std::make_unique<unsigned char[]>(PemRoom);
  bool ok = mbedtls_pk_setup(&key, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) == 0 &&
            mbedtls_rsa_gen_key(mbedtls_pk_rsa(key), mbedtls_ctr_drbg_random, &random.Drbg, 2048, 65537) == 0 &&
            mbedtls_pk_write_key_pem(&key, buffer.get(), PemRoom) == 0;
  if (ok) {
    *keyPem = reinterpret_cast<const char*>(buffer.get());
    ok = WriteCertificate(key, random, hostName, addresses, notBefore, certPem);
  }
  SecureZeroMemory(buffer.get(), PemRoom);
  mbedtls_pk_free(&key);
  return ok;
}

TlsIdentity LoadOrMakeIdentity(const std::wstring& exeDir, const std::wstring& ownCert, const std::wstring& ownKey,
                               const KeyProtection& protection) {
  if (!ownCert.empty() || !ownKey.empty()) {
    if (ownCert.empty() || ownKey.empty()) {
      TlsIdentity id;
      id.Error = L"Tavix.ini 中 FtpsCert 和 FtpsKey 须同时给出";
      return id;
    }
    return ReadOwnPair(ownCert, ownKey);
  }
  const std::wstring certPath = exeDir + kCertFileName;
  const std::wstring keyPath = exeDir + kKeyFileName;
  const bool hasCert = GetFileAttributesW(certPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  const bool hasKey = GetFileAttributesW(keyPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!hasCert && !hasKey) return MakePairBeside(certPath, keyPath, protection);
  TlsIdentity id;
  id.CertPath = certPath;
  std::string storedKey;
  std::wstring plainKey;
  if (!hasCert || !hasKey) {
    id.Error = L"程序目录中只有 Tavix.crt 和 Tavix.key 其中之一；删除剩下的那个，下次启动会生成新证书";
  } else if (!ReadPemFile(certPath, &id.CertPem) || !ReadPemFile(keyPath, &storedKey)) {
    id.Error = L"无法读取程序目录中的 Tavix.crt 或 Tavix.key";
  } else if (!protection.Unprotect(Utf8ToWide(storedKey), &plainKey)) {
    id.Error = L"Tavix.key 无法解密（可能来自另一台电脑或另一个 Windows 用户）；删除 Tavix.crt 和 Tavix.key，"
               L"下次启动会生成新证书";
  } else {
    id.KeyPem = WideToUtf8(plainKey);
    SecureZeroMemory(plainKey.data(), plainKey.size() * sizeof(wchar_t));
  }
  return id;
}

std::wstring CertFingerprint(const std::string& certPem, bool sha256) {
  mbedtls_x509_crt crt;
  mbedtls_x509_crt_init(&crt);
  std::wstring out;
  if (mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char*>(certPem.c_str()), certPem.size() + 1) == 0) {
    unsigned char digest[32] = {};
    const size_t n = sha256 ? 32 : 20;
    if (sha256) mbedtls_sha256(crt.raw.p, crt.raw.len, digest, 0);
    else mbedtls_sha1(crt.raw.p, crt.raw.len, digest);
    for (size_t i = 0; i < n; ++i) out += FormatBounded(4, i ? L":%02X" : L"%02X", digest[i]);
  }
  mbedtls_x509_crt_free(&crt);
  return out;
}
