// The log's history beside Tavix.log. A roll moves the full file to a name that carries the time
// of the roll, so the files sort by age and a reader finds a day by its name; nothing is ever
// replaced. What goes is chosen by a pure function so its rules can be tried without a disk.
#include "log/history.h"

#include <algorithm>
#include <cwctype>
#include <numeric>

#include "base/fileinfo.h"
#include "base/handles.h"
#include "log/format.h"

// Moves a log file aside under a dated name, and deletes dated files once they are too old or too
// large together. MoveLogToArchive and PruneLogArchives do the disk work and share no state; they
// meet only in the naming rule, which ArchiveName writes and IsArchiveName must accept, or a
// rolled file would never be pruned. Pruning lists the folder, gets its cap from LogCapBytes and
// deletes what ChooseArchivesToDelete picks.
uint64_t LogCapBytes(int keepMB, uint64_t freeBytes) {
  const uint64_t wanted = static_cast<uint64_t>(keepMB < 1 ? 1 : keepMB) << 20;
  return std::min(wanted, freeBytes / LogFreeSpaceShare);
}

std::vector<size_t> ChooseArchivesToDelete(const std::vector<LogArchive>& archives, uint64_t liveBytes,
                                           const LogKeep& keep, uint64_t nowTicks) {
  std::vector<size_t> order(archives.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (archives[a].WriteTicks != archives[b].WriteTicks) return archives[a].WriteTicks < archives[b].WriteTicks;
    return archives[a].Name < archives[b].Name;
  });
  const uint64_t dayTicks = 864000000000ULL;
  const uint64_t maxAge = static_cast<uint64_t>(keep.Days < 1 ? 1 : keep.Days) * dayTicks;
  // The live file counts towards the cap but is never a candidate: if it alone exceeds the cap,
  // every archive goes.
  uint64_t total = liveBytes;
  for (const LogArchive& a : archives) total += a.Bytes;
  std::vector<size_t> gone;
  for (size_t i : order) {
    // The first test keeps the unsigned subtraction from wrapping: a file dated in the future, as
    // after the clock is set back, would otherwise look immensely old.
    const bool tooOld = nowTicks > archives[i].WriteTicks && nowTicks - archives[i].WriteTicks > maxAge;
    // Stopping here is enough because the order is oldest first: later files are no older and the
    // total no longer changes. With a cap of 100, a live file of 40 and archives of 30, 30 and 20,
    // the total of 120 drops to 90 after the first, and the other two stay.
    if (!tooOld && total <= keep.CapBytes) break;
    gone.push_back(i);
    total -= archives[i].Bytes;
  }
  return gone;
}

namespace {

// The extension keeps its dot, so stem + ext gives the name back; without a dot it is empty.
void SplitName(const std::wstring& fileName, std::wstring* stem, std::wstring* ext) {
  const size_t dot = fileName.rfind(L'.');
  *stem = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);
  *ext = dot == std::wstring::npos ? L"" : fileName.substr(dot);
}

bool SameText(const std::wstring& a, const std::wstring& b) { return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL; }

bool DigitsAt(const std::wstring& s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i) {
    if (!iswdigit(s[i])) return false;
  }
  return true;
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

}  // namespace

std::wstring ArchiveName(const std::wstring& logFileName, const SYSTEMTIME& t, int n) {
  std::wstring stem, ext;
  SplitName(logFileName, &stem, &ext);
  std::wstring name = stem + FormatBounded(32, L"-%04d%02d%02d-%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                                           t.wMinute, t.wSecond);
  if (n > 1) name += FormatBounded(16, L"-%d", n);
  return name + ext;
}

bool IsArchiveName(const std::wstring& logFileName, const std::wstring& name) {
  if (SameText(name, logFileName + L".bak")) return true;
  std::wstring stem, ext;
  SplitName(logFileName, &stem, &ext);
  // stem "-" 8 digits "-" 6 digits, then maybe "-" digits, then the extension.
  const size_t fixed = stem.size() + 16;
  // The length test comes first so that the indexing below stays in range and the length of `rest`
  // cannot wrap. For Tavix.log, `fixed` is 5 + 16 = 21, and "Tavix-20261218-015600.log" has
  // exactly 21 + 4 characters, leaving `rest` empty.
  if (name.size() < fixed + ext.size() || !SameText(name.substr(0, stem.size()), stem)) return false;
  if (name[stem.size()] != L'-' || !DigitsAt(name, stem.size() + 1, 8) || name[stem.size() + 9] != L'-' ||
      !DigitsAt(name, stem.size() + 10, 6)) {
    return false;
  }
  const std::wstring rest = name.substr(fixed, name.size() - fixed - ext.size());
  if (!SameText(name.substr(name.size() - ext.size()), ext)) return false;
  if (rest.empty()) return true;
  // A lone "-" is refused; any run of digits after it passes.
  return rest.size() >= 2 && rest[0] == L'-' && DigitsAt(rest, 1, rest.size() - 1);
}

bool MoveLogToArchive(const std::wstring& logPath, std::wstring* archivePath) {
  archivePath->clear();
  const std::wstring folder = FolderOf(logPath);
  const std::wstring fileName = logPath.substr(folder.size());
  SYSTEMTIME now;
  GetLocalTime(&now);
  // A name taken (two rolls in one second, a file put there by hand) is never replaced.
  for (int n = 1; n <= 99; ++n) {
    const std::wstring target = folder + ArchiveName(fileName, now, n);
    if (MoveFileExW(logPath.c_str(), target.c_str(), 0)) {
      *archivePath = target;
      return true;
    }
    const DWORD error = GetLastError();
    // Only a taken name is worth another number; any other error would meet the next name too.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

LogPruned PruneLogArchives(const std::wstring& logPath, int keepDays, int keepMB) {
  LogPruned pruned;
  const std::wstring folder = FolderOf(logPath);
  const std::wstring fileName = logPath.substr(folder.size());
  std::vector<LogArchive> archives;
  uint64_t liveBytes = 0;
  WIN32_FIND_DATAW fd;
  FindHandle find(FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return pruned;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (SameText(fd.cFileName, fileName)) liveBytes = FileSizeOf(fd);
    else if (IsArchiveName(fileName, fd.cFileName))
      archives.push_back({fd.cFileName, FileSizeOf(fd), FileTimeTicks(fd.ftLastWriteTime)});
  } while (FindNextFileW(find.get(), &fd));
  find.reset();
  if (archives.empty()) return pruned;
  ULARGE_INTEGER freeBytes = {};
  const std::wstring root = folder.empty() ? L"." : folder;
  // Free space unknown: the cap of the setting alone.
  const uint64_t free = GetDiskFreeSpaceExW(root.c_str(), &freeBytes, nullptr, nullptr) ? freeBytes.QuadPart : UINT64_MAX;
  // Ages compare UTC with UTC; the local time in the file names plays no part.
  FILETIME nowFt;
  GetSystemTimeAsFileTime(&nowFt);
  // With keepMB 1024 and 10 GiB free, the cap is 512 MiB, a twentieth of the free space.
  const LogKeep keep{keepDays, LogCapBytes(keepMB, free)};
  pruned.CapBytes = keep.CapBytes;
  for (size_t i : ChooseArchivesToDelete(archives, liveBytes, keep, FileTimeTicks(nowFt))) {
    // A file that cannot be deleted is left out of the counts and stays a candidate for the next
    // call.
    if (!DeleteFileW((folder + archives[i].Name).c_str())) continue;
    ++pruned.Files;
    pruned.Bytes += archives[i].Bytes;
  }
  return pruned;
}
