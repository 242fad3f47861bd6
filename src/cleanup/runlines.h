// The lines a cleanup run writes after its rule line: how many paths they name, and the
// summary that closes the run.
#pragma once

#include <string>
#include <vector>

// Deletions 1..CleanPathLines are logged with their path, later ones only at every CleanProgressStep.
constexpr int CleanPathLines = 20;
constexpr int CleanProgressStep = 500;

// What a walk did: the files it met and deleted (0-byte leftovers among them), the deletions
// due that failed (read-only, in use, no right), and whether it went through (false: it
// stopped on CleanCancel).
struct WalkTally {
  bool Completed = true;
  int Scanned = 0;
  int Deleted = 0;
  int Leftovers = 0;
  int Failed = 0;
};

// How a whole run ended, as its summary tells it.
struct RunEnd {
  WalkTally Walk;          // Completed also false when the removal of folders stopped on CleanCancel
  bool ByDisk = false;
  bool RoomEnough = false;  // a by-disk run above its threshold: it only took the leftovers
  int FoldersRemoved = 0;
};

// The run's closing lines, without their topic: a cancelled run always says so; a finished one
// says what it did unless a by-disk run has nothing to tell (room enough and no deletion, or an
// empty folder); then the emptied folders removed, when any.
std::vector<std::wstring> RunSummaryLines(const RunEnd& end);
