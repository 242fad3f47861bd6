// Removing the folders a cleanup run left empty.
//
// A folder's time comes from its parent's listing, read before the run deleted anything in it,
// since every deletion makes a folder's time now. A folder that held files or folders and lost
// them all to this run goes once nothing changed in it for an hour: its content has just passed
// the mode's own rule, while its time may only tell of an earlier run's deletions. A folder that
// was empty already must in addition be older than the mode's margin, so one a camera made ahead
// of its pictures stays. RemoveDirectoryW refuses a folder that is not empty, which closes the
// race with a camera writing into it meanwhile; a camera that finds its folder gone makes it again.
#include "cleanup/emptyfolders.h"

#include <algorithm>

#include "base/errorwords.h"
#include "base/fileinfo.h"
#include "base/text.h"
#include "cleanup/cleanup.h"
#include "cleanup/runlines.h"
#include "log/log.h"

bool MayRemoveFolder(const FolderFacts& folder, uint64_t modeMargin, uint64_t now) {
  if (folder.IsRoot || !folder.Empty) return false;
  if (now < EmptyFolderMinAge || folder.FoundTime >= now - EmptyFolderMinAge) return false;
  return folder.HadEntries || folder.FoundTime < modeMargin;
}

EmptiedFolders::EmptiedFolders(const std::wstring& root) {
  list_.push_back(Folder{root});
}

size_t EmptiedFolders::Enter(size_t parent, const WIN32_FIND_DATAW& entry) {
  list_[parent].HadEntries = true;
  Folder f;
  f.Name = entry.cFileName;
  f.FoundTime = FileTimeTicks(entry.ftLastWriteTime);
  f.Parent = parent;
  // A link is not the folder it points to, and a system folder is not the cameras'.
  f.Kept = (entry.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SYSTEM)) != 0;
  list_.push_back(std::move(f));
  return list_.size() - 1;
}

void EmptiedFolders::Leave(size_t folder) {
  if (folder == 0) return;
  Folder& f = list_[folder];
  Folder& parent = list_[f.Parent];
  if (!f.Kept) {
    ++parent.OpenChildren;
    return;
  }
  parent.Kept = true;
  // Every folder entered after it lies below it; when none of them is left, nothing needs it.
  if (folder == list_.size() - 1 && f.Held == 0) list_.pop_back();
}

void EmptiedFolders::FileMet(size_t folder, bool deleted, uint64_t writeTime) {
  Folder& f = list_[folder];
  f.HadEntries = true;
  if (deleted)
    newestDeleted_ = std::max(newestDeleted_, writeTime);
  else
    f.Kept = true;
}

void EmptiedFolders::FileHeld(size_t folder) {
  list_[folder].HadEntries = true;
  ++list_[folder].Held;
}

void EmptiedFolders::HeldFileDone(size_t folder, bool deleted, uint64_t writeTime) {
  --list_[folder].Held;
  FileMet(folder, deleted, writeTime);
}

std::wstring EmptiedFolders::PathOf(size_t folder) const {
  std::vector<size_t> chain;
  for (size_t at = folder; at != 0; at = list_[at].Parent) chain.push_back(at);
  std::wstring path = list_[0].Name;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path = JoinPath(path, list_[*it].Name);
  return path;
}

bool EmptiedFolders::RemoveEmptied(uint64_t modeMargin, uint64_t now, int& removed) {
  int failed = 0;
  for (size_t i = list_.size(); i-- > 1;) {
    if (CleanCancel.load() != 0) return false;
    Folder& f = list_[i];
    const FolderFacts facts{false, !f.Kept && f.Held == 0 && f.OpenChildren == 0, f.HadEntries, f.FoundTime};
    if (!MayRemoveFolder(facts, modeMargin, now)) continue;
    const std::wstring path = PathOf(i);
    if (RemoveDirectoryW(path.c_str())) {
      ++removed;
      --list_[f.Parent].OpenChildren;
      continue;
    }
    const DWORD error = GetLastError();
    // Not empty: something was written into it since the walk. Gone: someone else removed it.
    if (error == ERROR_DIR_NOT_EMPTY || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
    if (++failed <= CleanPathLines)
      LogLine(LogTopic::Error, L"删除空文件夹失败 %s (错误码 %lu%s)", path.c_str(), error, ErrorWords(error));
  }
  if (failed > CleanPathLines) LogLine(LogTopic::Error, L"另有 %d 个空文件夹删除失败", failed - CleanPathLines);
  return true;
}
