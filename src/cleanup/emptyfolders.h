// The folders a cleanup run leaves empty (the cameras' dated folders) and their removal.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// One hour in file-time units: a folder changed more recently than this is never removed,
// in any mode, because a camera may have just made it for its next picture.
constexpr uint64_t EmptyFolderMinAge = 36000000000ULL;

// What the walk learnt of one folder.
struct FolderFacts {
  bool IsRoot = false;
  bool Empty = false;       // nothing of it is left after the run, as far as the walk knows
  bool HadEntries = false;  // the walk met files or folders in it; with Empty, the run took them all
  uint64_t FoundTime = 0;   // its last-write time as its parent's listing gave it, before the run touched it
};

// Whether a folder may be removed. `modeMargin` is the mode's bound on the time of a folder that
// was already empty: by age the run's cut-off, by count and by disk the newest file the run deleted.
bool MayRemoveFolder(const FolderFacts& folder, uint64_t modeMargin, uint64_t now);

// Bookkeeping the walk feeds as it goes, so the removal needs no second walk of the tree.
// Folders are numbered in the order the walk enters them (0 is the root); a child always comes
// after its parent, so going through the numbers backwards removes the deepest folders first.
// A folder that keeps a file is dropped again as the walk leaves it when no later folder needs
// it, so the list holds the folders that may still end up empty, not the whole tree.
class EmptiedFolders {
 public:
  explicit EmptiedFolders(const std::wstring& root);

  // The walk enters the folder `entry` names, met in the listing of folder `parent`.
  size_t Enter(size_t parent, const WIN32_FIND_DATAW& entry);
  // Its listing could not be opened: whatever it holds is unknown, so it stays.
  void Unlisted(size_t folder) { list_[folder].Kept = true; }
  void Leave(size_t folder);

  // A file met in `folder`: deleted by the run or not.
  void FileMet(size_t folder, bool deleted, uint64_t writeTime);
  // The count mode holds the file in its heap and decides later.
  void FileHeld(size_t folder);
  void HeldFileDone(size_t folder, bool deleted, uint64_t writeTime);

  uint64_t NewestDeleted() const { return newestDeleted_; }

  // Removes, deepest first, every folder the run left empty that MayRemoveFolder allows, adding
  // them to `removed`. A folder found not empty is passed over; any other failure is an error
  // line. Returns false when it stopped on CleanCancel.
  bool RemoveEmptied(uint64_t modeMargin, uint64_t now, int& removed);

 private:
  struct Folder {
    std::wstring Name;  // the root's full path for the root
    uint64_t FoundTime = 0;
    size_t Parent = 0;
    unsigned Held = 0;          // files of it in the count mode's heap
    unsigned OpenChildren = 0;  // subfolders that may still go
    bool Kept = false;          // something in it stays for sure
    bool HadEntries = false;
  };
  std::wstring PathOf(size_t folder) const;

  std::vector<Folder> list_;
  uint64_t newestDeleted_ = 0;
};
