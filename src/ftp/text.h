// Wire text: command-line decoding and log-safe client text (the UTF-8 converters are in base/text.h).
#pragma once

#include <string>

// A command line from a client: UTF-8 when it is valid UTF-8, else GBK
// (code page 936) when it is valid GBK, else UTF-8 with U+FFFD replacements.
std::wstring DecodeCommandLine(const std::string& raw);

// Client text bound for the log: control characters (U+0000-U+001F, U+007F) become '?'.
std::wstring LogSafe(const std::wstring& clientText);

// Drops the Telnet commands (IAC, 0xFF, and the byte after it) that clients put
// before an urgent ABOR, at the start of a line only; no UTF-8 or GBK text begins
// with 0xFF, and a 0xFF later in a line stays for the decoder to replace.
void StripTelnetCommands(std::string& line);

// Splits a decoded line into upper-cased command word and untouched argument.
void SplitCommand(const std::wstring& line, std::wstring* word, std::wstring* arg);

// One control line as it came, without its line feed: the Telnet commands before it and a
// closing CR dropped, then decoded and split. False, with nothing split, for a line that is
// then empty.
bool ParseCommandLine(std::string line, std::wstring* word, std::wstring* arg);
