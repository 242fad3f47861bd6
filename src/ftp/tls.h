// TLS on control and data connections (explicit FTPS), served by the linked TLS library: the
// system's own TLS cannot act as a server everywhere Tavix runs.
//
// A session thread holds at most two TLS links, its control connection's and its current data
// connection's, in thread-local slots; SendAll and ReceiveOn pass a socket's bytes through its
// link when it has one, so the command handlers keep sending on plain SOCKETs.
#pragma once

#include <winsock2.h>

#include <memory>
#include <string>

// The setting 加密 (Ftps=0/1/2); a number naming no mode is 允许, the mode of a file without the key.
enum class FtpsMode { Off = 0, Allowed = 1, Required = 2 };
FtpsMode FtpsModeFromNumber(int number);

// One start's TLS side: certificate, key, configurations, session cache. Sessions keep the
// one they began with.
struct TlsServer;

// Sets up the server side from a PEM certificate and key; on failure `why` says what is wrong
// in words. `requireResumption`: data connections that do not resume a session are refused.
std::shared_ptr<TlsServer> MakeTlsServer(const std::string& certPem, const std::string& keyPem,
                                         bool requireResumption, std::wstring* why);
bool TlsRequiresResumption(const TlsServer& server);

enum class TlsRole { Control, Data };

struct TlsAccepted {
  bool Ok = false;
  bool Resumed = false;
  std::wstring Version;  // "TLS 1.3"
  std::wstring Suite;    // "TLS_AES_256_GCM_SHA384"
  std::wstring Why;      // a failure in words
};

// The server side of a handshake on `s`, which the receive time-out set on it bounds. On
// success the link takes this thread's slot for `role` (a data link replaces the last one).
TlsAccepted AcceptTls(TlsServer& server, SOCKET s, TlsRole role);

// The words of a failed handshake: `firstByte` is the first byte the client sent (-1: none).
std::wstring HandshakeFailureWords(int libraryError, int firstByte, bool timedOut, bool peerEnded);
// The library's name of a cipher suite in the form clients and logs use ("TLS_AES_256_GCM_SHA384").
std::wstring StandardSuiteName(const char* libraryName);

// Send and receive on `s`, through its TLS link when it has one. ReceiveOn answers as recv does:
// 0 at the end of the stream (clean or not, see EndedWithoutCloseNotify), SOCKET_ERROR with the
// Winsock error set.
bool TlsSendAll(SOCKET s, const char* data, size_t len, bool* handled);
int ReceiveOn(SOCKET s, char* buf, int len);
// Bytes already read and decrypted wait for `s` (a select would not show them).
bool ReceivePending(SOCKET s);
// A TLS data connection whose stream ended without the client's close_notify: its data may be cut off.
bool EndedWithoutCloseNotify(SOCKET s);
// Whether `s` carries TLS on this thread.
bool IsTlsSocket(SOCKET s);

// Ends this thread's data link: its close_notify is sent first (the socket is still open).
void CloseDataTls();
// Forgets both links of this thread without sending anything (the session ends).
void DropThreadTls();
