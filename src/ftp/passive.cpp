// The passive port range and announced address: their parse and the port walk.
//
// Both are checked when the window starts the service, and a bad value stops the start
// with a message, so a typing mistake never leaves cameras behind a router with a server
// that announces something else than the user meant.
#include "ftp/passive.h"

#include <cwctype>

namespace {

// Leading and trailing white space off.
std::wstring Trimmed(const std::wstring& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && iswspace(text[begin])) ++begin;
  while (end > begin && iswspace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A decimal number of 1 to 5 digits at `pos`, nothing else; moves `pos` past it.
bool ReadNumber(const std::wstring& text, size_t* pos, long* value) {
  size_t start = *pos;
  long v = 0;
  while (*pos < text.size() && text[*pos] >= L'0' && text[*pos] <= L'9' && *pos - start < 6) {
    v = v * 10 + (text[*pos] - L'0');
    ++*pos;
  }
  size_t digits = *pos - start;
  if (digits == 0 || digits > 5) return false;
  *value = v;
  return true;
}

}  // namespace

bool ParsePassivePorts(const std::wstring& raw, int* first, int* last) {
  std::wstring text = Trimmed(raw);
  *first = *last = 0;
  if (text.empty()) return true;
  size_t pos = 0;
  long lo = 0, hi = 0;
  if (!ReadNumber(text, &pos, &lo)) return false;
  hi = lo;
  while (pos < text.size() && iswspace(text[pos])) ++pos;
  if (pos < text.size() && text[pos] == L'-') {
    ++pos;
    while (pos < text.size() && iswspace(text[pos])) ++pos;
    if (!ReadNumber(text, &pos, &hi)) return false;
  }
  if (pos != text.size() || lo < 1 || hi > 65535 || lo > hi) return false;
  *first = static_cast<int>(lo);
  *last = static_cast<int>(hi);
  return true;
}

bool ParsePassiveAddress(const std::wstring& raw, uint32_t* address) {
  std::wstring text = Trimmed(raw);
  *address = 0;
  if (text.empty()) return true;
  size_t pos = 0;
  uint32_t bits = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != L'.') return false;
      ++pos;
    }
    size_t start = pos;
    long v = 0;
    if (!ReadNumber(text, &pos, &v) || pos - start > 3 || v > 255) return false;
    bits = (bits << 8) | static_cast<uint32_t>(v);
  }
  if (pos != text.size() || bits == 0) return false;
  *address = bits;
  return true;
}

int PassivePortAt(const PassiveConfig& config, unsigned offset, int tried) {
  unsigned count = static_cast<unsigned>(config.LastPort - config.FirstPort + 1);
  return config.FirstPort + static_cast<int>((offset + static_cast<unsigned>(tried)) % count);
}
