// Wildcards in the last segment of a listing argument: '*' and '?' matched without
// case, as the platform compares names. Matching is done here, never by the file system.
#pragma once

#include <string>

// True when the text holds '*' or '?'.
bool HasWildcard(const std::wstring& text);
// '*' matches any run of units (none included), '?' exactly one; other units match
// themselves without case. The whole name must match.
bool WildcardMatch(const std::wstring& pattern, const std::wstring& name);
