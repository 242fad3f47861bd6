// Reading a small file whole: the device record and the certificate pair.
#pragma once

#include <windows.h>

#include <string>

// The whole of `path` into `out`: ERROR_SUCCESS, the system's error (ERROR_FILE_NOT_FOUND for a
// file that is not there), or ERROR_FILE_TOO_LARGE past `maxBytes`.
DWORD ReadSmallFile(const std::wstring& path, size_t maxBytes, std::string* out);
