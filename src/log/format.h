// printf-style formatting into a bounded wide buffer, one rule for the whole program:
// %s takes a wide string (Microsoft rule), %d int, %lu unsigned long, %llu uint64, %.1f double.
#pragma once

#include <cstdarg>
#include <string>

// Formats into at most `maxChars - 1` units; longer text is cut, never an error.
std::wstring FormatBoundedV(size_t maxChars, const wchar_t* fmt, va_list args);
std::wstring FormatBounded(size_t maxChars, const wchar_t* fmt, ...);
