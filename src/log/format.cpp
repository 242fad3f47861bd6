// Bounded wide formatting with the Microsoft %s rule on every compiler.
#include "log/format.h"

#include <cstdio>
#include <vector>

std::wstring FormatBoundedV(size_t maxChars, const wchar_t* fmt, va_list args) {
  if (maxChars == 0) return std::wstring();
  std::vector<wchar_t> buf(maxChars, L'\0');
  // _vsnwprintf returns -1 on truncation and may leave no terminator.
  _vsnwprintf(buf.data(), maxChars - 1, fmt, args);
  buf[maxChars - 1] = L'\0';
  return std::wstring(buf.data());
}

std::wstring FormatBounded(size_t maxChars, const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::wstring out = FormatBoundedV(maxChars, fmt, args);
  va_end(args);
  return out;
}
