// Which refused replies the log records, and how many, so the person at the PC can see what
// a camera was told without one looping client flooding the log.
#pragma once

#include <windows.h>

#include <string>

#include "ftp/socket.h"

// At most this many refusal lines per session in one window of RefusalWindowMs; the next
// refusal in the window writes one summary line, the rest none.
constexpr int RefusalLinesPerWindow = 20;
constexpr ULONGLONG RefusalWindowMs = 60000;

// 4xx and 5xx, from the reply's first line ("550 Not found.").
bool IsRefusalReply(const std::string& reply);
// The existence probes clients make before every upload: CWD, SIZE, MDTM, MLST answered 550.
// They are not failures, and a CWD's MKD follows with a line of its own.
bool IsExistenceProbe(const std::wstring& word, const std::string& reply);

struct RefusalLogLimit {
  ULONGLONG WindowStart = 0;
  int InWindow = 0;    // refusals met in the current window
  int Unlogged = 0;    // of those, not written one by one
  bool Started = false;
};

struct RefusalLogStep {
  int EarlierUnlogged = 0;  // refusals of the window just ended that were not written
  bool Line = false;        // write this refusal's line
  bool Summary = false;     // write the line that says the rest of this window goes unwritten
};
// One refusal at `now`.
RefusalLogStep NoteRefusal(RefusalLogLimit& limit, ULONGLONG now);

// A session's reply `reply` (UTF-8, CR LF included) to the command `word`, sent after login to
// `from`: a refusal that is no existence probe gets its "[拒绝]" line within the session's `limit`.
void LogRefusal(RefusalLogLimit& limit, const Endpoint& from, const std::wstring& word, const std::string& reply);
