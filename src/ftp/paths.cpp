// Client paths: every argument is normalized into "/a/b" form, which can never climb
// above "/", and only then mapped under the session's root folder.
#include "ftp/paths.h"

#include <vector>

#include "base/text.h"
#include "ftp/wildcard.h"

namespace {

bool EqualsAsciiNoCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == L'\0' || AsciiUpper(a[i]) != b[i]) return false;
  }
  return b[i] == L'\0';
}

}  // namespace

std::wstring ResolveVirtualPath(const std::wstring& currentDir, const std::wstring& arg) {
  std::wstring text = arg.empty() ? currentDir : arg;
  if (text.empty() || !IsSeparator(text[0])) {
    text = (currentDir == L"/") ? L"/" + text : currentDir + L"/" + text;
  }

  std::vector<std::wstring> stack;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::wstring segment = text.substr(start, end - start);
    if (segment.empty() || segment == L".") {
      // nothing: doubled separators and "." name the same place
    } else if (segment == L"..") {
      if (!stack.empty()) stack.pop_back();
    } else {
      stack.push_back(std::move(segment));
    }
    start = end + 1;
  }

  if (stack.empty()) return L"/";
  std::wstring result;
  for (const std::wstring& segment : stack) {
    result += L'/';
    result += segment;
  }
  return result;
}

std::wstring VirtualToLocal(const std::wstring& virtualPath, const std::wstring& root) {
  if (virtualPath == L"/") return root;
  std::wstring rest = virtualPath.substr(1);
  for (wchar_t& c : rest) {
    if (c == L'/') c = L'\\';
  }
  std::wstring local = root;
  if (!local.empty() && !IsSeparator(local.back())) local += L'\\';
  return local + rest;
}

bool IsValidName(const std::wstring& name) { return name.find_first_of(L":*?\"<>|") == std::wstring::npos; }

bool IsReservedDeviceName(const std::wstring& segment) {
  // The platform opens the device for "nul", "NUL.txt", "nul .jpg", "con:" and "aux. ":
  // only the text before the first dot or stream colon counts, trailing blanks dropped.
  std::wstring base = segment.substr(0, segment.find_first_of(L".:"));
  while (!base.empty() && base.back() == L' ') base.pop_back();

  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices) {
    if (EqualsAsciiNoCase(base, device)) return true;
  }
  if (base.size() == 4 && base[3] >= L'1' && base[3] <= L'9') {
    std::wstring stem = base.substr(0, 3);
    if (EqualsAsciiNoCase(stem, L"COM") || EqualsAsciiNoCase(stem, L"LPT")) return true;
  }
  return false;
}

bool IsUnsafeVirtualPath(const std::wstring& virtualPath) {
  // The platform reads a path only up to U+0000, so "/..\0x" would name the root's parent.
  if (virtualPath.find(L'\0') != std::wstring::npos) return true;
  size_t start = 0;
  while (start < virtualPath.size()) {
    size_t end = virtualPath.find(L'/', start);
    if (end == std::wstring::npos) end = virtualPath.size();
    if (end > start && IsReservedDeviceName(virtualPath.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::wstring LastSegment(const std::wstring& virtualPath) {
  size_t slash = virtualPath.rfind(L'/');
  return slash == std::wstring::npos ? virtualPath : virtualPath.substr(slash + 1);
}

std::optional<ClientPath> ResolveClientPath(const std::wstring& currentDir, const std::wstring& root,
                                            const std::wstring& arg, PathUse use) {
  ClientPath path;
  path.Virtual = ResolveVirtualPath(currentDir, arg);
  if (use == PathUse::ListPattern && HasWildcard(LastSegment(path.Virtual))) {
    path.Pattern = LastSegment(path.Virtual);
    size_t slash = path.Virtual.rfind(L'/');
    path.Virtual = slash == 0 ? L"/" : path.Virtual.substr(0, slash);
  }
  // Screened after the split: the pattern is only matched against names, never opened.
  bool wildcardRefused = use == PathUse::ExactEntry || use == PathUse::ListPattern;
  if (IsUnsafeVirtualPath(path.Virtual) || (wildcardRefused && HasWildcard(path.Virtual)) ||
      (use == PathUse::NewName && !IsValidName(LastSegment(path.Virtual)))) {
    return std::nullopt;
  }
  path.Local = VirtualToLocal(path.Virtual, root);
  return path;
}
