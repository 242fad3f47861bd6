// The replies on a control connection: one formatted line, sent whole.
#pragma once

#include <winsock2.h>

#include <cstdarg>
#include <string>

constexpr size_t ReplyBufferChars = 1024;

// One reply, formatted (wide printf, %s wide) into ReplyBufferChars units, sent as UTF-8 + CR LF;
// false when not all of it could be sent. Only a transfer's 150 and 226 act on that
// (SendTransferReply), where a transfer or the commands held during one would go on; after any
// other reply the session's next receive, or next 150, meets the same broken connection.
bool SendReply(SOCKET s, const wchar_t* fmt, ...);
// The bytes SendReply sends: text cut to ReplyBufferChars - 1 units, UTF-8, CR LF.
std::string FormatReplyV(const wchar_t* fmt, va_list args);
// Sends the whole buffer; false at the first send that returns 0 or less.
bool SendAll(SOCKET s, const char* data, size_t len);

// Shows `Seen` every reply this thread sends on `Socket`, as the bytes sent; the dispatcher
// logs the refused replies to a command this way, right after the command's own line.
struct ReplyWatch {
  SOCKET Socket = INVALID_SOCKET;
  void (*Seen)(void* context, const std::string& reply) = nullptr;
  void* Context = nullptr;
};
// Replaces this thread's watch; an empty one watches nothing.
void WatchReplies(const ReplyWatch& watch);
