/*
 * Measures the file before reading it in one call, so one over the limit is turned away before
 * memory is set aside for it.
 */
#include "ftp/smallfile.h"

#include "base/handles.h"

DWORD ReadSmallFile(const std::wstring& path, size_t maxBytes, std::string* out) {
  // Sharing only reads makes the open fail while another handle can write the file.
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return GetLastError();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return GetLastError();
  if (size.QuadPart > static_cast<LONGLONG>(maxBytes)) return ERROR_FILE_TOO_LARGE;
  out->resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  if (!out->empty() && !ReadFile(file.get(), out->data(), static_cast<DWORD>(out->size()), &got, nullptr)) {
    return GetLastError();
  }
  // A read shorter than the measured size leaves no zero padding at the end.
  out->resize(got);
  return ERROR_SUCCESS;
}
