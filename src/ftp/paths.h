// Client paths: virtual "/a/b" paths confined to the root, and their local form.
#pragma once

#include <string>

std::wstring ResolveVirtualPath(const std::wstring& currentDir, const std::wstring& arg);
// Maps a normalized virtual path under `root`.
std::wstring VirtualToLocal(const std::wstring& virtualPath, const std::wstring& root);
// Refuses the seven characters :*?"<>| ; the empty name is valid.
bool IsValidName(const std::wstring& name);
// A segment that would open a device instead of a file (CON, NUL, COM1, LPT1.txt, "aux ." ...).
bool IsReservedDeviceName(const std::wstring& segment);
// True when any segment of the virtual path is a device name or the path holds U+0000.
bool IsUnsafeVirtualPath(const std::wstring& virtualPath);
// Text after the last '/' of a virtual path ("" for the root).
std::wstring LastSegment(const std::wstring& virtualPath);
// Joins a folder and a name: "" -> name; trailing '\' or '/' -> no extra separator.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
