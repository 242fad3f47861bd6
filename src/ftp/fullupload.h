// What an upload that failed for want of space takes back, so that a full disk leaves no
// empty or partial picture for cleanup to prefer over the real ones. A file this upload made,
// or one whose whole contents it replaced, goes; a file it appended to, or continued after a
// REST offset, is cut back to the bytes it held before the upload.
#pragma once

#include <windows.h>

#include <string>

#include "base/handles.h"

enum class FullDiskUndo { None, Removed, CutBack };

// What the target held when the upload started.
struct UploadStart {
  bool OwnedWhole = false;              // made by this upload, or cut to zero by it
  bool LengthKnown = false;
  unsigned long long KeepLength = 0;  // the old bytes to keep otherwise
};

// `file` is open at its start, before the upload positions it.
UploadStart UploadStartOf(HANDLE file, bool createdHere, bool append, unsigned long long offset);

// After a full disk: removes the file (closing `file` first) or cuts it back through `file`.
// None when that failed, or when nothing could be told about the old length.
FullDiskUndo UndoFullDiskUpload(FileHandle& file, const std::wstring& localPath, const UploadStart& start);

// Free bytes of the volume that holds `localPath`'s folder; 0 when they cannot be read.
unsigned long long FreeBytesBeside(const std::wstring& localPath);
