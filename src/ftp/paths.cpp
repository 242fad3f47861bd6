// STUB: replaced by the virtual path rules.
#include "ftp/paths.h"

std::wstring ResolveVirtualPath(const std::wstring& currentDir, const std::wstring& arg) { return L"/"; }
std::wstring VirtualToLocal(const std::wstring& virtualPath, const std::wstring& root) { return root; }
bool IsValidName(const std::wstring& name) { return true; }
bool IsReservedDeviceName(const std::wstring& segment) { return false; }
bool IsUnsafeVirtualPath(const std::wstring& virtualPath) { return false; }
std::wstring LastSegment(const std::wstring& virtualPath) { return std::wstring(); }
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  wchar_t last = folder.back();
  if (last == L'\\' || last == L'/') return folder + name;
  return folder + L"\\" + name;
}
