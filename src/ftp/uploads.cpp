// The registry of open upload files.
//
// Each running upload registers its local path and data socket. A STOR or APPE that
// cannot open its file because another upload of this server has it (a sharing
// violation and an entry of that path) marks the entry taken over, shuts its data
// socket and cancels its pending receive, then retries the open until the old upload
// has closed the file. One lock guards the list; it is held only for the search and
// for shutdown and CancelIoEx, which return at once, and never nests with another lock.
#include "ftp/uploads.h"

#include <algorithm>
#include <vector>

#include "ftp/socket.h"

namespace {

constexpr DWORD TakeOverRetryMs = 10;

// Process state (a lock): a leaf, see above.
SRWLOCK RegistryLock = SRWLOCK_INIT;
// Process state (RegistryLock): the claims of running uploads. Never destroyed: a session that
// outlives the exit path still ends its claim.
std::vector<UploadClaim*>& Registry = *new std::vector<UploadClaim*>;

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

HANDLE OpenForUpload(const std::wstring& localPath) {
  return CreateFileW(localPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

UploadClaim::UploadClaim(const std::wstring& localPath, SOCKET data) : path_(localPath), data_(data) {
  ExclusiveLock guard(RegistryLock);
  Registry.push_back(this);
  registered_ = true;
}

UploadClaim::~UploadClaim() { End(); }

void UploadClaim::End() {
  ExclusiveLock guard(RegistryLock);
  if (!registered_) return;
  Registry.erase(std::remove(Registry.begin(), Registry.end(), this), Registry.end());
  registered_ = false;
}

bool TakeOverUpload(const std::wstring& localPath) {
  ExclusiveLock guard(RegistryLock);
  bool found = false;
  for (UploadClaim* claim : Registry) {
    if (!SamePath(claim->path_, localPath)) continue;
    claim->takenOver_.store(true);
    CutSocket(claim->data_, SD_BOTH);
    found = true;
  }
  return found;
}

FileHandle OpenUploadFile(const std::wstring& localPath, bool* createdHere) {
  FileHandle file(OpenForUpload(localPath));
  DWORD error = GetLastError();
  if (!file.valid() && error == ERROR_SHARING_VIOLATION && TakeOverUpload(localPath)) {
    ULONGLONG deadline = GetTickCount64() + TakeOverWaitMs;
    while (!file.valid() && error == ERROR_SHARING_VIOLATION && GetTickCount64() < deadline) {
      Sleep(TakeOverRetryMs);
      HANDLE again = OpenForUpload(localPath);
      error = GetLastError();
      file.reset(again);
    }
  }
  *createdHere = file.valid() && error != ERROR_ALREADY_EXISTS;
  return file;
}
