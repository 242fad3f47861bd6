// The words a cleanup uses in the log: the mode's name and the rule a run applies, so the log
// alone explains every deletion.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "cleanup/job.h"

// The mode's name from its row of kCleanupModes, as its button shows it: "按时间清图"...
const wchar_t* CleanupModeName(CleanupMode mode);

// The first line of a run: what it deletes, with the cut-off as local time ("2026-11-17 13:05")
// in the modes that have one.
std::wstring CleanupRuleText(const CleanupJob& job, const SYSTEMTIME& cutoffLocal);
// Logs the rule line of a run starting at `now` (a file time).
void LogCleanupRule(const CleanupJob& job, uint64_t now);
// A file time as the local SYSTEMTIME the rule line shows.
SYSTEMTIME LocalTimeOfFileTime(uint64_t fileTime);
