// Text helpers every folder shares: UTF-8 <-> UTF-16, ASCII case, path characters and numbers.
#pragma once

#include <string>

std::wstring Utf8ToWide(const std::string& utf8);
// Malformed bytes become U+FFFD.
std::wstring Utf8ToWide(const char* data, size_t len);
std::string WideToUtf8(const std::wstring& wide);

// a-z to A-Z; every other unit unchanged, so a client's non-ASCII text is never folded.
wchar_t AsciiUpper(wchar_t c);
// Either slash: clients and the user type both.
bool IsSeparator(wchar_t c);
// "." or "..", the two entries every folder listing holds besides its own.
bool IsDotEntry(const wchar_t* name);
// Where a command line's program name ends: after its closing quote when it is quoted, else at
// the first blank or tab. Switches are looked for only after it, since a folder may be named like one.
size_t ProgramNameEnd(const std::wstring& commandLine);
// Joins a folder and a name: "" -> name; trailing '\' or '/' -> no extra separator.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// Decimal text to int the way the boxes, the port and the settings file are read: leading
// white space and a sign, digits up to the first non-digit, none gives 0.
// Values beyond the 32-bit range saturate.
int ParseLeadingInt(const std::wstring& text);
