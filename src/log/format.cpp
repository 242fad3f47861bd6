// Bounded wide formatting with the Microsoft %s rule on every compiler.
#include "log/format.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <vector>

std::wstring FormatBoundedV(size_t maxChars, const wchar_t* fmt, va_list args) {
  if (maxChars == 0) return std::wstring();
  // Log lines and replies fit the stack; only a larger bound takes the heap.
  wchar_t local[1024];
  std::vector<wchar_t> heap;
  wchar_t* buf = local;
  if (maxChars > std::size(local)) {
    heap.resize(maxChars);
    buf = heap.data();
  }
  // On truncation _vsnwprintf returns -1 and may leave no terminator; a C99 one returns the
  // full length. Either way the text is what precedes the first terminator within the bound.
  const int n = _vsnwprintf(buf, maxChars - 1, fmt, args);
  const size_t bound = n < 0 ? maxChars - 1 : std::min(static_cast<size_t>(n), maxChars - 1);
  return std::wstring(buf, wcsnlen(buf, bound));
}

std::wstring FormatBounded(size_t maxChars, const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::wstring out = FormatBoundedV(maxChars, fmt, args);
  va_end(args);
  return out;
}
