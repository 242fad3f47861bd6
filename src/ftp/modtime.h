// Machine-readable file times: the UTC "YYYYMMDDHHMMSS" stamps of MLSD/MLST facts
// and the MFMT command that sets a file's last-write time.
#pragma once

#include <windows.h>

#include <string>

// "YYYYMMDDHHMMSS" in UTC; false when the time cannot be converted.
bool FormatUtcStamp(const FILETIME& utc, std::wstring* stamp);
// 14 digits, optionally followed by '.' and 1 to 9 digits of fraction (kept to the
// millisecond); a date the calendar does not have is refused.
bool ParseUtcStamp(const std::wstring& text, FILETIME* utc);
// "YYYYMMDDHHMMSS path": the stamp, then one space, then a non-empty path taken as is.
bool ParseMfmtArgument(const std::wstring& arg, FILETIME* utc, std::wstring* stamp, std::wstring* path);
