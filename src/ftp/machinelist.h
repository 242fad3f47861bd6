// Machine-readable listings: the RFC 3659 fact lines of MLSD and MLST.
#pragma once

#include <windows.h>

#include <string>

enum class FactType { File, Dir, CurrentDir, ParentDir };

// "type=file;size=1234;modify=20240305060709;perm=adfrw;" with the time in UTC;
// folders carry no size fact.
std::wstring FormatFacts(FactType type, unsigned long long size, const FILETIME& modifyUtc, bool readOnly);
// The facts, one space and the name, ended by CR LF.
std::wstring FormatFactLine(FactType type, unsigned long long size, const FILETIME& modifyUtc, bool readOnly,
                            const std::wstring& name);
// A find entry as an MLSD line; `type` tells "." and ".." apart from folders.
std::wstring FormatFactLine(const WIN32_FIND_DATAW& entry, FactType type);
