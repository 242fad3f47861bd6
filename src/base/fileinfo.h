// 64-bit values the file functions hand out as high and low halves.
#pragma once

#include <windows.h>

#include <cstdint>

inline uint64_t JoinHighLow(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// 100-ns ticks since 1601, the unit file times compare in.
inline uint64_t FileTimeTicks(const FILETIME& t) { return JoinHighLow(t.dwHighDateTime, t.dwLowDateTime); }

// Size in bytes from WIN32_FIND_DATAW, WIN32_FILE_ATTRIBUTE_DATA or any record with the two halves.
template <class Info>
uint64_t FileSizeOf(const Info& info) {
  return JoinHighLow(info.nFileSizeHigh, info.nFileSizeLow);
}
