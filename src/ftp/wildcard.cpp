// Wildcard matching for listings. Greedy with one backtrack point: the last '*'
// seen absorbs one more unit whenever the rest fails, so the cost stays linear in
// practice and never recurses.
#include "ftp/wildcard.h"

#include <windows.h>

namespace {

// The platform's own case-insensitive comparison of names, one unit at a time.
bool SameUnitNoCase(wchar_t a, wchar_t b) {
  return a == b || CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

}  // namespace

bool HasWildcard(const std::wstring& text) { return text.find_first_of(L"*?") != std::wstring::npos; }

bool WildcardMatch(const std::wstring& pattern, const std::wstring& name) {
  size_t p = 0, n = 0;
  size_t starAt = std::wstring::npos, resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || SameUnitNoCase(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::wstring::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}
