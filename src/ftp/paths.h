// Client paths: virtual "/a/b" paths confined to the root, and their local form.
#pragma once

#include <optional>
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

// How a command uses the path it names; each adds its refusal to the unsafe-path screen.
enum class PathUse {
  Existing,     // opened, read, changed or removed as it stands
  NewName,      // its last segment is a name to create: none of :*?"<>| in it
  ExactEntry,   // one entry named exactly: no wildcard anywhere
  ListPattern,  // a wildcard in the last segment selects entries of the folder above
};

struct ClientPath {
  std::wstring Virtual;  // normalized "/a/b"; for ListPattern with a pattern, the folder listed
  std::wstring Local;    // Virtual under the root
  std::wstring Pattern;  // ListPattern only: the wildcard last segment, else empty
};

// The one way a client argument reaches the file system: resolved against `currentDir`,
// screened for `use`, mapped under `root`. Nothing when it must not be touched.
std::optional<ClientPath> ResolveClientPath(const std::wstring& currentDir, const std::wstring& root,
                                            const std::wstring& arg, PathUse use = PathUse::Existing);
