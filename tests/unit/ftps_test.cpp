#include <gtest/gtest.h>

#include <mbedtls/x509_crt.h>

#include <string>

#include "app/ftpspanel.h"
#include "ftp/ftps.h"
#include "ftp/tls.h"
#include "ftp/tlscert.h"

namespace {

TEST(Ftps, AuthAnswers) {
  struct Case {
    FtpsMode mode;
    bool secure;
    const wchar_t* arg;
    AuthAnswer want;
  } cases[] = {
      {FtpsMode::Allowed, false, L"TLS", AuthAnswer::StartTls},
      {FtpsMode::Allowed, false, L"tls", AuthAnswer::StartTls},
      {FtpsMode::Required, false, L"SSL", AuthAnswer::StartTls},
      {FtpsMode::Allowed, false, L"TLS-C", AuthAnswer::StartTls},
      {FtpsMode::Allowed, false, L"GSSAPI", AuthAnswer::UnknownMechanism},
      {FtpsMode::Allowed, false, L"", AuthAnswer::UnknownMechanism},
      {FtpsMode::Off, false, L"TLS", AuthAnswer::TurnedOff},
      {FtpsMode::Off, false, L"KERBEROS_V4", AuthAnswer::UnknownMechanism},
      {FtpsMode::Allowed, true, L"TLS", AuthAnswer::AlreadySecure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " " << c.secure << " " << std::wstring(c.arg));
    EXPECT_EQ(AnswerAuth(c.mode, c.secure, c.arg), c.want);
  }
}

TEST(Ftps, ProtAnswersFollowTheOrderAndLevels) {
  struct Case {
    FtpsMode mode;
    bool secure, pbsz;
    const wchar_t* arg;
    ProtAnswer want;
  } cases[] = {
      {FtpsMode::Allowed, true, true, L"P", ProtAnswer::Private},
      {FtpsMode::Allowed, true, true, L"p", ProtAnswer::Private},
      {FtpsMode::Allowed, true, true, L"C", ProtAnswer::Clear},
      {FtpsMode::Required, true, true, L"C", ProtAnswer::ClearRefused},
      {FtpsMode::Required, true, true, L"P", ProtAnswer::Private},
      {FtpsMode::Allowed, true, false, L"P", ProtAnswer::NeedsPbsz},
      {FtpsMode::Allowed, false, false, L"P", ProtAnswer::NeedsPbsz},
      {FtpsMode::Allowed, true, true, L"S", ProtAnswer::LevelUnsupported},
      {FtpsMode::Allowed, true, true, L"E", ProtAnswer::LevelUnsupported},
      {FtpsMode::Allowed, true, true, L"X", ProtAnswer::LevelUnknown},
      {FtpsMode::Allowed, true, true, L"", ProtAnswer::LevelUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << c.secure << c.pbsz << std::wstring(c.arg));
    EXPECT_EQ(AnswerProt(c.mode, c.secure, c.pbsz, c.arg), c.want);
  }
}

TEST(Ftps, RequiredRefusesLoginBeforeAuthAndClearTransfers) {
  for (const wchar_t* word : {L"USER", L"PASS"}) {
    EXPECT_NE(FtpsRefusal(FtpsMode::Required, false, false, word), nullptr) << word;
    EXPECT_EQ(FtpsRefusal(FtpsMode::Required, true, false, word), nullptr) << word;
    EXPECT_EQ(FtpsRefusal(FtpsMode::Allowed, false, false, word), nullptr) << word;
  }
  for (const wchar_t* word : {L"RETR", L"STOR", L"APPE", L"LIST", L"NLST", L"MLSD"}) {
    const wchar_t* refusal = FtpsRefusal(FtpsMode::Required, true, false, word);
    ASSERT_NE(refusal, nullptr) << word;
    EXPECT_EQ(std::wstring(refusal).substr(0, 4), L"521 ");
    EXPECT_EQ(FtpsRefusal(FtpsMode::Required, true, true, word), nullptr) << word;
    EXPECT_EQ(FtpsRefusal(FtpsMode::Allowed, false, false, word), nullptr) << word;
  }
  for (const wchar_t* word : {L"FEAT", L"AUTH", L"PBSZ", L"PROT", L"QUIT", L"SIZE", L"CWD"}) {
    EXPECT_EQ(FtpsRefusal(FtpsMode::Required, false, false, word), nullptr) << word;
  }
}

TEST(Ftps, ModeNumbersAndSuiteNames) {
  EXPECT_EQ(FtpsModeFromNumber(0), FtpsMode::Off);
  EXPECT_EQ(FtpsModeFromNumber(1), FtpsMode::Allowed);
  EXPECT_EQ(FtpsModeFromNumber(2), FtpsMode::Required);
  EXPECT_EQ(FtpsModeFromNumber(7), FtpsMode::Allowed);
  EXPECT_EQ(FtpsModeFromNumber(-1), FtpsMode::Allowed);
  EXPECT_EQ(StandardSuiteName("TLS1-3-AES-256-GCM-SHA384"), L"TLS_AES_256_GCM_SHA384");
  EXPECT_EQ(StandardSuiteName("TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256"), L"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  EXPECT_EQ(StandardSuiteName(nullptr), L"");
}

TEST(Ftps, HandshakeFailuresAreToldInWords) {
  EXPECT_NE(HandshakeFailureWords(-1, 'U', false, false).find(L"不是 TLS"), std::wstring::npos);
  EXPECT_NE(HandshakeFailureWords(-0x6E80, 22, false, false).find(L"旧版本"), std::wstring::npos);
  EXPECT_NE(HandshakeFailureWords(-1, 22, true, false).find(L"超时"), std::wstring::npos);
  EXPECT_NE(HandshakeFailureWords(-1, -1, true, false).find(L"超时"), std::wstring::npos);
  EXPECT_NE(HandshakeFailureWords(-1, 22, false, true).find(L"中途断开"), std::wstring::npos);
  EXPECT_NE(HandshakeFailureWords(-1, -1, false, true).find(L"未发送"), std::wstring::npos);
}

// One generated pair for the certificate tests: RSA key generation takes a moment.
struct Pair {
  std::string Cert, Key;
  bool Ok = false;
};
const Pair& MadePair() {
  static Pair pair = [] {
    Pair p;
    p.Ok = MakeSelfSigned(L"camera-pc", {0x7F000001UL, 0xC0A80164UL}, "20260101000000", &p.Cert, &p.Key);
    return p;
  }();
  return pair;
}

TEST(TlsCertificate, MadePairServesAndFingerprintsAreColonHex) {
  const Pair& p = MadePair();
  ASSERT_TRUE(p.Ok);
  EXPECT_EQ(p.Cert.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_NE(p.Key.find("PRIVATE KEY-----"), std::string::npos);
  std::wstring why;
  EXPECT_NE(MakeTlsServer(p.Cert, p.Key, false, &why), nullptr) << std::string(why.begin(), why.end());
  const std::wstring sha256 = CertFingerprint(p.Cert, true);
  const std::wstring sha1 = CertFingerprint(p.Cert, false);
  EXPECT_EQ(sha256.size(), 32u * 3 - 1);
  EXPECT_EQ(sha1.size(), 20u * 3 - 1);
  EXPECT_EQ(sha256[2], L':');
  EXPECT_EQ(CertFingerprint("not a certificate", true), L"");
}

// One start in 128 drew a serial whose DER integer was padded; OpenSSL clients then refused the
// certificate as unreadable.
TEST(TlsCertificate, SerialIsPositiveAndMinimalWhateverTheRandomBytes) {
  for (unsigned char first : {0x00, 0x01, 0x3F, 0x7F, 0x80, 0xC0, 0xFF}) {
    unsigned char serial[16] = {first, 0x00, 0x12};
    ShapeSerial(serial);
    EXPECT_GE(serial[0], 0x40) << int(first);
    EXPECT_LE(serial[0], 0x7F) << int(first);
    EXPECT_EQ(serial[1], 0x00);
  }
  const Pair& p = MadePair();
  ASSERT_TRUE(p.Ok);
  mbedtls_x509_crt crt;
  mbedtls_x509_crt_init(&crt);
  ASSERT_EQ(mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char*>(p.Cert.c_str()), p.Cert.size() + 1), 0);
  EXPECT_EQ(crt.serial.len, 16u);
  EXPECT_GE(crt.serial.p[0], 0x40);
  EXPECT_LE(crt.serial.p[0], 0x7F);
  mbedtls_x509_crt_free(&crt);
}

TEST(TlsCertificate, BadOrMismatchedPairsAreRefusedInWords) {
  const Pair& p = MadePair();
  ASSERT_TRUE(p.Ok);
  Pair other;
  ASSERT_TRUE(MakeSelfSigned(L"other", {0x7F000001UL}, "20260101000000", &other.Cert, &other.Key));
  std::wstring why;
  EXPECT_EQ(MakeTlsServer(p.Cert, other.Key, false, &why), nullptr);
  EXPECT_NE(why.find(L"不配对"), std::wstring::npos);
  EXPECT_EQ(MakeTlsServer("garbage", p.Key, false, &why), nullptr);
  EXPECT_NE(why.find(L"证书无法读取"), std::wstring::npos);
  EXPECT_EQ(MakeTlsServer(p.Cert, "garbage", false, &why), nullptr);
  EXPECT_NE(why.find(L"私钥无法读取"), std::wstring::npos);
}

// The pair beside the exe: made by the first start, read back (key unprotected) by the next,
// and a half pair or a half-named own pair is refused in words instead of replaced.
TEST(TlsCertificate, PairBesideTheExeIsMadeOnceThenReadBack) {
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring dir = std::wstring(temp) + L"tavix_tlscert_test\\";
  const std::wstring cert = dir + kCertFileName, key = dir + kKeyFileName;
  CreateDirectoryW(dir.c_str(), nullptr);
  DeleteFileW(cert.c_str());
  DeleteFileW(key.c_str());
  const KeyProtection marked{[](const std::wstring& plain) { return L"sealed:" + plain; },
                             [](const std::wstring& stored, std::wstring* plain) {
                               if (stored.rfind(L"sealed:", 0) != 0) return false;
                               *plain = stored.substr(7);
                               return true;
                             }};

  const TlsIdentity made = LoadOrMakeIdentity(dir, L"", L"", marked);
  ASSERT_TRUE(made.Error.empty()) << std::string(made.Error.begin(), made.Error.end());
  EXPECT_TRUE(made.Made);
  EXPECT_EQ(made.CertPath, cert);
  const TlsIdentity read = LoadOrMakeIdentity(dir, L"", L"", marked);
  EXPECT_TRUE(read.Error.empty());
  EXPECT_FALSE(read.Made);
  EXPECT_EQ(read.CertPem, made.CertPem);
  EXPECT_EQ(read.KeyPem, made.KeyPem);

  EXPECT_NE(LoadOrMakeIdentity(dir, cert, L"", marked).Error.find(L"同时给出"), std::wstring::npos);
  const TlsIdentity ownWithoutKey = LoadOrMakeIdentity(dir, cert, dir + L"none.key", marked);
  EXPECT_NE(ownWithoutKey.Error.find(L"私钥文件无法读取"), std::wstring::npos);
  ASSERT_TRUE(DeleteFileW(key.c_str()));
  const TlsIdentity half = LoadOrMakeIdentity(dir, L"", L"", marked);
  EXPECT_NE(half.Error.find(L"其中之一"), std::wstring::npos);
  EXPECT_FALSE(half.Made);
  EXPECT_EQ(GetFileAttributesW(key.c_str()), INVALID_FILE_ATTRIBUTES) << "a half pair is not made whole";
  DeleteFileW(cert.c_str());
  RemoveDirectoryW(dir.c_str());
}

}  // namespace

namespace {

TEST(FtpsPanel, FingerprintsBreakAfterElevenBytes) {
  const std::wstring sha1 = L"F2:91:A2:70:E4:28:5A:54:4F:4E:04:69:1B:1D:8F:9A:20:D0:25:7D";
  EXPECT_EQ(FingerprintLines(sha1, 11), L"F2:91:A2:70:E4:28:5A:54:4F:4E:04\r\n69:1B:1D:8F:9A:20:D0:25:7D");
  EXPECT_EQ(FingerprintLines(L"AB", 11), L"AB");
  const std::wstring text = FingerprintPanelText(1, L"AA:BB", L"CC:DD");
  EXPECT_NE(text.find(L"SHA-256"), std::wstring::npos);
  EXPECT_NE(text.find(L"CC:DD"), std::wstring::npos);
  EXPECT_NE(FingerprintPanelText(0, L"", L"").find(L"关闭"), std::wstring::npos);
  EXPECT_NE(FingerprintPanelText(2, L"", L"").find(L"启动服务后"), std::wstring::npos);
}

}  // namespace
