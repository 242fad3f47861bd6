// The upload files open in this server, so that a new upload of a name can end an older
// one that is stuck (a camera that lost power, a frozen client) instead of being refused.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "base/handles.h"

// The longest a STOR or APPE waits for the upload it took over to let go of the file.
constexpr ULONGLONG TakeOverWaitMs = 1000;

// One upload in the registry, from the moment its data connection is up. The owner
// ends the claim before it closes the data socket, so another session only ever
// touches a socket that is still open.
class UploadClaim {
 public:
  UploadClaim(const std::wstring& localPath, SOCKET data);
  ~UploadClaim();
  UploadClaim(const UploadClaim&) = delete;
  UploadClaim& operator=(const UploadClaim&) = delete;

  // Leaves the registry; later calls do nothing.
  void End();
  // True once a newer upload of the same file ended this one.
  bool TakenOver() const { return takenOver_.load(); }

 private:
  friend bool TakeOverUpload(const std::wstring& localPath);
  std::wstring path_;
  SOCKET data_;
  bool registered_ = false;
  std::atomic<bool> takenOver_{false};
};

// Ends the registered upload into `localPath` (compared without case): its data
// connection is shut and its pending receive cancelled, so its session ends the
// transfer at once. False when no upload of this server has the file.
bool TakeOverUpload(const std::wstring& localPath);

// Opens `localPath` for an upload (write access, shared with nobody, created when
// missing). When another upload of this server holds it, that upload is taken over
// and the open is tried again for up to TakeOverWaitMs. `createdHere` tells whether
// this open created the file.
FileHandle OpenUploadFile(const std::wstring& localPath, bool* createdHere);
