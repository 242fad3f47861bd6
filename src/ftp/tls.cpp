// TLS links. Every receive goes through a 64 KB buffer: reading each record's header and body
// with two recv calls costs more than half the throughput under Wine. Data connections use a
// configuration that sends no TLS 1.3 session tickets: a ticket sent after the client's last
// write turns its close into a reset, which Wine can hand over as a clean end, so an upload
// looked whole while it was cut short.
#include "ftp/tls.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_cache.h>
#include <mbedtls/ssl_ticket.h>
#include <mbedtls/x509_crt.h>
#include <psa/crypto.h>

#include <cstring>
#include <mutex>

#include "base/text.h"
#include "log/format.h"

struct TlsServer {
  mbedtls_entropy_context Entropy;
  mbedtls_ctr_drbg_context Random;
  mbedtls_x509_crt Cert;
  mbedtls_pk_context Key;
  mbedtls_ssl_cache_context Cache;
  mbedtls_ssl_ticket_context Tickets;
  mbedtls_ssl_config Control;
  mbedtls_ssl_config Data;
  bool RequireResumption = false;

  TlsServer() {
    mbedtls_entropy_init(&Entropy);
    mbedtls_ctr_drbg_init(&Random);
    mbedtls_x509_crt_init(&Cert);
    mbedtls_pk_init(&Key);
    mbedtls_ssl_cache_init(&Cache);
    mbedtls_ssl_ticket_init(&Tickets);
    mbedtls_ssl_config_init(&Control);
    mbedtls_ssl_config_init(&Data);
  }
  ~TlsServer() {
    mbedtls_ssl_config_free(&Data);
    mbedtls_ssl_config_free(&Control);
    mbedtls_ssl_ticket_free(&Tickets);
    mbedtls_ssl_cache_free(&Cache);
    mbedtls_pk_free(&Key);
    mbedtls_x509_crt_free(&Cert);
    mbedtls_ctr_drbg_free(&Random);
    mbedtls_entropy_free(&Entropy);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
};

namespace {

constexpr size_t ReceiveBufferSize = 64 * 1024;

// AES-GCM first: the processors Tavix runs on encrypt it in hardware, ChaCha20 only in software.
// Forward secrecy only; ECDSA suites serve an owner's own EC certificate.
const int kSuites[] = {
    MBEDTLS_TLS1_3_AES_256_GCM_SHA384,
    MBEDTLS_TLS1_3_AES_128_GCM_SHA256,
    MBEDTLS_TLS1_3_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384,
    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256,
    0,
};
constexpr int SessionLifetimeSec = 86400;

struct TlsLink {
  SOCKET Socket = INVALID_SOCKET;
  mbedtls_ssl_context Ssl;
  std::unique_ptr<unsigned char[]> In{new unsigned char[ReceiveBufferSize]};
  size_t InStart = 0;
  size_t InEnd = 0;
  // While a caller's bytes are encrypted, whole records gather here and go out in large sends:
  // each send is a server round trip under Wine, and a record carries at most 16 KB.
  std::string Out;
  bool Gathering = false;
  int FirstByte = -1;
  int LastError = 0;   // the Winsock error of the last failed send or receive
  bool StreamEnded = false;  // recv returned 0
  int Deferred = 0;  // a read's end or error held back while its data went to the caller
  bool CloseNotified = false;

  TlsLink() { mbedtls_ssl_init(&Ssl); }
  ~TlsLink() { mbedtls_ssl_free(&Ssl); }
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;
};

thread_local TlsLink* ControlLink = nullptr;
thread_local TlsLink* DataLink = nullptr;
// Set by the session cache and ticket callbacks while this thread's handshake resumes a session.
thread_local bool HandshakeResumed = false;

TlsLink* LinkOf(SOCKET s) {
  if (ControlLink && ControlLink->Socket == s) return ControlLink;
  if (DataLink && DataLink->Socket == s) return DataLink;
  return nullptr;
}

constexpr size_t GatherLimit = 64 * 1024;

bool SendWhole(TlsLink& link, const char* data, size_t len) {
  while (len > 0) {
    const int ask = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len);
    const int n = send(link.Socket, data, ask, 0);
    if (n <= 0) {
      link.LastError = n == 0 ? WSAECONNRESET : WSAGetLastError();
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool FlushGathered(TlsLink& link) {
  const bool sent = SendWhole(link, link.Out.data(), link.Out.size());
  link.Out.clear();
  return sent;
}

int SendBio(void* context, const unsigned char* buf, size_t len) {
  TlsLink& link = *static_cast<TlsLink*>(context);
  const int take = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len);
  if (link.Gathering) {
    link.Out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(take));
    if (link.Out.size() >= GatherLimit && !FlushGathered(link)) return MBEDTLS_ERR_NET_SEND_FAILED;
    return take;
  }
  return SendWhole(link, reinterpret_cast<const char*>(buf), static_cast<size_t>(take)) ? take
                                                                                          : MBEDTLS_ERR_NET_SEND_FAILED;
}

int ReceiveBio(void* context, unsigned char* buf, size_t len) {
  TlsLink& link = *static_cast<TlsLink*>(context);
  if (link.InStart == link.InEnd) {
    const int n = recv(link.Socket, reinterpret_cast<char*>(link.In.get()), static_cast<int>(ReceiveBufferSize), 0);
    if (n == 0) {
      link.StreamEnded = true;
      return 0;
    }
    if (n < 0) {
      link.LastError = WSAGetLastError();
      return MBEDTLS_ERR_NET_RECV_FAILED;
    }
    if (link.FirstByte < 0) link.FirstByte = link.In[0];
    link.InStart = 0;
    link.InEnd = static_cast<size_t>(n);
  }
  const size_t take = len < link.InEnd - link.InStart ? len : link.InEnd - link.InStart;
  std::memcpy(buf, link.In.get() + link.InStart, take);
  link.InStart += take;
  return static_cast<int>(take);
}

int CacheGetNotingResumption(void* cache, const unsigned char* id, size_t idLen, mbedtls_ssl_session* session) {
  const int result = mbedtls_ssl_cache_get(cache, id, idLen, session);
  if (result == 0) HandshakeResumed = true;
  return result;
}

int TicketParseNotingResumption(void* tickets, mbedtls_ssl_session* session, unsigned char* buf, size_t len) {
  const int result = mbedtls_ssl_ticket_parse(tickets, session, buf, len);
  if (result == 0) HandshakeResumed = true;
  return result;
}

std::wstring LibraryErrorText(int error) {
  char text[160] = {};
  mbedtls_strerror(error, text, sizeof text);
  return Utf8ToWide(text);
}

bool SetUpConfig(TlsServer& server, mbedtls_ssl_config& conf, bool sendsTickets) {
  if (mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                  MBEDTLS_SSL_PRESET_DEFAULT) != 0) {
    return false;
  }
  mbedtls_ssl_conf_min_tls_version(&conf, MBEDTLS_SSL_VERSION_TLS1_2);
  mbedtls_ssl_conf_max_tls_version(&conf, MBEDTLS_SSL_VERSION_TLS1_3);
  mbedtls_ssl_conf_ciphersuites(&conf, kSuites);
  mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &server.Random);
  mbedtls_ssl_conf_session_cache(&conf, &server.Cache, CacheGetNotingResumption, mbedtls_ssl_cache_set);
  mbedtls_ssl_conf_session_tickets_cb(&conf, mbedtls_ssl_ticket_write, TicketParseNotingResumption, &server.Tickets);
  mbedtls_ssl_conf_new_session_tickets(&conf, sendsTickets ? 1 : 0);
  return mbedtls_ssl_conf_own_cert(&conf, &server.Cert, &server.Key) == 0;
}

// A whole record (5-byte header and its body) waits in the receive buffer.
bool WholeRecordBuffered(const TlsLink& link) {
  const size_t have = link.InEnd - link.InStart;
  if (have < 5) return false;
  const unsigned char* h = link.In.get() + link.InStart;
  return have >= 5 + (static_cast<size_t>(h[3]) << 8 | h[4]);
}

// What ReceiveOn answers for a read that brought no data: 0 at the end, SOCKET_ERROR on an error.
int EndOfReceive(TlsLink& link, int error) {
  if (error == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
    link.CloseNotified = true;
    return 0;
  }
  if (error == 0 || link.StreamEnded) return 0;
  WSASetLastError(link.LastError != 0 ? link.LastError : WSAECONNABORTED);
  return SOCKET_ERROR;
}

void InitCryptoOnce() {
  static std::once_flag once;
  std::call_once(once, [] { psa_crypto_init(); });
}

std::wstring VersionWords(const mbedtls_ssl_context& ssl) {
  return mbedtls_ssl_get_version_number(&ssl) == MBEDTLS_SSL_VERSION_TLS1_3 ? L"TLS 1.3" : L"TLS 1.2";
}

void ReleaseLink(TlsLink*& link) {
  delete link;
  link = nullptr;
}

}  // namespace

FtpsMode FtpsModeFromNumber(int number) {
  if (number == 0) return FtpsMode::Off;
  if (number == 2) return FtpsMode::Required;
  return FtpsMode::Allowed;
}

std::shared_ptr<TlsServer> MakeTlsServer(const std::string& certPem, const std::string& keyPem,
                                         bool requireResumption, std::wstring* why) {
  InitCryptoOnce();
  auto server = std::make_shared<TlsServer>();
  server->RequireResumption = requireResumption;
  static const char personal[] = "Tavix FTPS";
  if (mbedtls_ctr_drbg_seed(&server->Random, mbedtls_entropy_func, &server->Entropy,
                            reinterpret_cast<const unsigned char*>(personal), sizeof personal - 1) != 0) {
    *why = L"无法取得随机数";
    return nullptr;
  }
  // The PEM parsers count the terminating NUL in the length.
  int error = mbedtls_x509_crt_parse(&server->Cert, reinterpret_cast<const unsigned char*>(certPem.c_str()),
                                     certPem.size() + 1);
  if (error != 0) {
    *why = L"证书无法读取（" + LibraryErrorText(error) + L"）";
    return nullptr;
  }
  error = mbedtls_pk_parse_key(&server->Key, reinterpret_cast<const unsigned char*>(keyPem.c_str()), keyPem.size() + 1,
                               nullptr, 0, mbedtls_ctr_drbg_random, &server->Random);
  if (error != 0) {
    *why = L"私钥无法读取（" + LibraryErrorText(error) + L"）";
    return nullptr;
  }
  if (mbedtls_pk_check_pair(&server->Cert.pk, &server->Key, mbedtls_ctr_drbg_random, &server->Random) != 0) {
    *why = L"私钥与证书不配对";
    return nullptr;
  }
  if (mbedtls_ssl_ticket_setup(&server->Tickets, mbedtls_ctr_drbg_random, &server->Random, MBEDTLS_CIPHER_AES_256_GCM,
                               SessionLifetimeSec) != 0 ||
      !SetUpConfig(*server, server->Control, true) || !SetUpConfig(*server, server->Data, false)) {
    *why = L"加密设置无法建立";
    return nullptr;
  }
  return server;
}

bool TlsRequiresResumption(const TlsServer& server) { return server.RequireResumption; }

std::wstring HandshakeFailureWords(int libraryError, int firstByte, bool timedOut, bool peerEnded) {
  // A TLS connection opens with a handshake record (22); anything else is another protocol.
  if (firstByte >= 0 && firstByte != 22) return L"客户端发来的不是 TLS 握手（可能未开启加密）";
  if (timedOut) return L"握手超时，客户端未完成握手";
  if (libraryError == MBEDTLS_ERR_SSL_BAD_PROTOCOL_VERSION) {
    return L"客户端只支持 TLS 1.2 以前的旧版本，Tavix 只接受 TLS 1.2 和 1.3";
  }
  if (firstByte < 0 && peerEnded) return L"客户端未发送任何握手数据即断开";
  if (peerEnded) return L"客户端在握手中途断开";
  if (libraryError == MBEDTLS_ERR_SSL_HANDSHAKE_FAILURE) {
    return L"客户端与 Tavix 没有共同支持的加密算法";
  }
  if (libraryError == MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE) return L"客户端中止了握手（多为不信任 Tavix 的证书）";
  if (libraryError == MBEDTLS_ERR_NET_RECV_FAILED || libraryError == MBEDTLS_ERR_NET_SEND_FAILED) {
    return L"握手中连接出错";
  }
  return FormatBounded(64, L"握手失败（错误 -0x%04X）", static_cast<unsigned>(-libraryError));
}

std::wstring StandardSuiteName(const char* libraryName) {
  std::string name = libraryName ? libraryName : "";
  if (name.rfind("TLS1-3-", 0) == 0) name = "TLS_" + name.substr(7);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return Utf8ToWide(name);
}

TlsAccepted AcceptTls(TlsServer& server, SOCKET s, TlsRole role) {
  TlsAccepted out;
  auto link = std::make_unique<TlsLink>();
  link->Socket = s;
  mbedtls_ssl_config& conf = role == TlsRole::Control ? server.Control : server.Data;
  int error = mbedtls_ssl_setup(&link->Ssl, &conf);
  if (error == 0) {
    mbedtls_ssl_set_bio(&link->Ssl, link.get(), SendBio, ReceiveBio, nullptr);
    HandshakeResumed = false;
    do {
      error = mbedtls_ssl_handshake(&link->Ssl);
    } while (error == MBEDTLS_ERR_SSL_WANT_READ || error == MBEDTLS_ERR_SSL_WANT_WRITE);
  }
  if (error != 0) {
    const bool timedOut = error == MBEDTLS_ERR_NET_RECV_FAILED && link->LastError == WSAETIMEDOUT;
    out.Why = HandshakeFailureWords(error, link->FirstByte, timedOut, link->StreamEnded);
    return out;
  }
  out.Ok = true;
  out.Resumed = HandshakeResumed;
  out.Version = VersionWords(link->Ssl);
  out.Suite = StandardSuiteName(mbedtls_ssl_get_ciphersuite(&link->Ssl));
  TlsLink*& slot = role == TlsRole::Control ? ControlLink : DataLink;
  ReleaseLink(slot);
  slot = link.release();
  return out;
}

bool TlsSendAll(SOCKET s, const char* data, size_t len, bool* handled) {
  TlsLink* link = LinkOf(s);
  *handled = link != nullptr;
  if (!link) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  link->Gathering = true;
  bool sent = true;
  while (sent && len > 0) {
    const int n = mbedtls_ssl_write(&link->Ssl, p, len);
    if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    sent = n > 0;
    if (sent) {
      p += n;
      len -= static_cast<size_t>(n);
    }
  }
  link->Gathering = false;
  sent = FlushGathered(*link) && sent;
  if (!sent) WSASetLastError(link->LastError);
  return sent;
}

int ReceiveOn(SOCKET s, char* buf, int len) {
  TlsLink* link = LinkOf(s);
  if (!link) return recv(s, buf, len, 0);
  int filled = 0;
  // After the first record, more are taken only while whole ones wait in the buffer (a read then
  // cannot block): a 16 KB record per call would cost the caller a file write each.
  while (filled < len && (filled == 0 || WholeRecordBuffered(*link))) {
    const int n = link->Deferred != 0 ? link->Deferred
                                      : mbedtls_ssl_read(&link->Ssl, reinterpret_cast<unsigned char*>(buf + filled),
                                                         static_cast<size_t>(len - filled));
    if (n > 0) {
      filled += n;
      continue;
    }
    if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    if (filled > 0) {
      link->Deferred = n;  // the end or the error comes with the next call
      break;
    }
    link->Deferred = 0;
    return EndOfReceive(*link, n);
  }
  return filled;
}

bool ReceivePending(SOCKET s) {
  TlsLink* link = LinkOf(s);
  return link && (mbedtls_ssl_get_bytes_avail(&link->Ssl) > 0 || link->InStart < link->InEnd);
}

bool EndedWithoutCloseNotify(SOCKET s) {
  TlsLink* link = LinkOf(s);
  return link && !link->CloseNotified;
}

bool IsTlsSocket(SOCKET s) { return LinkOf(s) != nullptr; }

void CloseDataTls() {
  if (!DataLink) return;
  if (!DataLink->StreamEnded) mbedtls_ssl_close_notify(&DataLink->Ssl);
  ReleaseLink(DataLink);
}

void DropThreadTls() {
  ReleaseLink(DataLink);
  ReleaseLink(ControlLink);
}
