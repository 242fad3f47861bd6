// Replies on a control connection.
#include "ftp/reply.h"

#include <climits>

#include "base/text.h"
#include "ftp/tls.h"
#include "log/format.h"

namespace {

thread_local ReplyWatch Watched;

}  // namespace

void WatchReplies(const ReplyWatch& watch) { Watched = watch; }

std::string FormatReplyV(const wchar_t* fmt, va_list args) {
  std::string bytes = WideToUtf8(FormatBoundedV(ReplyBufferChars, fmt, args));
  bytes += "\r\n";
  return bytes;
}

bool SendReply(SOCKET s, const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string bytes = FormatReplyV(fmt, args);
  va_end(args);
  const bool sent = SendAll(s, bytes.data(), bytes.size());
  if (Watched.Seen && Watched.Socket == s) Watched.Seen(Watched.Context, bytes);
  return sent;
}

bool SendAll(SOCKET s, const char* data, size_t len) {
  bool handled = false;
  const bool sentByTls = TlsSendAll(s, data, len, &handled);
  if (handled) return sentByTls;
  size_t sent = 0;
  while (sent < len) {
    size_t rest = len - sent;
    int ask = rest > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(rest);
    int n = send(s, data + sent, ask, 0);
    if (n < 1) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}
