// STUB: replaced by the wire text conversions.
#include "ftp/text.h"

#include <windows.h>

std::wstring Utf8ToWide(const char* data, size_t len) {
  if (len == 0) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, data, (int)len, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, data, (int)len, out.data(), n);
  return out;
}
std::wstring Utf8ToWide(const std::string& utf8) { return Utf8ToWide(utf8.data(), utf8.size()); }
std::string WideToUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), out.data(), n, nullptr, nullptr);
  return out;
}
std::wstring DecodeCommandLine(const std::string& raw) { return Utf8ToWide(raw); }
std::wstring LogSafe(const std::wstring& clientText) { return clientText; }
