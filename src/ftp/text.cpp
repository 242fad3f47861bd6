// Wire text: command-line decoding and log-safe client text.
#include "ftp/text.h"

#include <windows.h>

#include "base/text.h"

namespace {

constexpr UINT kGbkCodePage = 936;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsStrictUtf8(const std::string& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i - 1 < extra) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k <= extra; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += extra + 1;
  }
  return true;
}

bool TryDecodeGbk(const std::string& raw, std::wstring* out) {
  int n = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring text(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, raw.data(), static_cast<int>(raw.size()), text.data(), n) != n)
    return false;
  *out = std::move(text);
  return true;
}

}  // namespace

// Older Chinese clients and camera firmware send GBK names; strict UTF-8 goes
// first so that no valid UTF-8 line is ever read as GBK.
std::wstring DecodeCommandLine(const std::string& raw) {
  if (IsStrictUtf8(raw)) return Utf8ToWide(raw);
  std::wstring gbk;
  if (TryDecodeGbk(raw, &gbk)) return gbk;
  return Utf8ToWide(raw);
}

// A CR or LF in client text could otherwise forge a second log line.
std::wstring LogSafe(const std::wstring& clientText) {
  std::wstring out = clientText;
  for (wchar_t& c : out) {
    if (c < 0x20 || c == 0x7F) c = L'?';
  }
  return out;
}

void StripTelnetCommands(std::string& line) {
  size_t start = 0;
  while (start + 1 < line.size() && line[start] == '\xFF') start += 2;
  line.erase(0, start);
}

void SplitCommand(const std::wstring& line, std::wstring* word, std::wstring* arg) {
  size_t space = line.find(L' ');
  *word = line.substr(0, space);
  *arg = space == std::wstring::npos ? std::wstring() : line.substr(space + 1);
  for (wchar_t& c : *word) c = AsciiUpper(c);
}

bool ParseCommandLine(std::string line, std::wstring* word, std::wstring* arg) {
  StripTelnetCommands(line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return false;
  SplitCommand(DecodeCommandLine(line), word, arg);
  return true;
}
