// Taking back what a full disk's upload wrote.
#include "ftp/fullupload.h"

// Records, before the upload writes, how much of the target predates it, then after a full disk
// deletes the file or truncates it to that length. UploadStartOf has to run before the file
// changes, because for an append the size read there is the length UndoFullDiskUpload later
// restores.
UploadStart UploadStartOf(HANDLE file, bool createdHere, bool append, unsigned long long offset) {
  UploadStart start;
  start.OwnedWhole = createdHere || (!append && offset == 0);
  if (start.OwnedWhole) return start;
  if (!append) {
    start.LengthKnown = true;
    start.KeepLength = offset;
    return start;
  }
  LARGE_INTEGER size{};
  start.LengthKnown = GetFileSizeEx(file, &size) != 0;
  start.KeepLength = static_cast<unsigned long long>(size.QuadPart);
  return start;
}

unsigned long long FreeBytesBeside(const std::wstring& localPath) {
  const size_t slash = localPath.find_last_of(L"\\/");
  // The slash stays in the folder, so "C:\a.jpg" asks about "C:\" and not the current directory of
  // drive C.
  const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : localPath.substr(0, slash + 1);
  ULARGE_INTEGER available{};
  return GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) ? available.QuadPart : 0;
}

FullDiskUndo UndoFullDiskUpload(FileHandle& file, const std::wstring& localPath, const UploadStart& start) {
  if (start.OwnedWhole) {
    file.reset();
    return DeleteFileW(localPath.c_str()) ? FullDiskUndo::Removed : FullDiskUndo::None;
  }
  if (!start.LengthKnown || !file.valid()) return FullDiskUndo::None;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(start.KeepLength);
  if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) return FullDiskUndo::None;
  return FullDiskUndo::CutBack;
}
