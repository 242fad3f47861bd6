// The device table of the running program. The lock is taken once per login and per finished
// upload for a map look-up and a few counters; the file is read and written by the window thread.
#include "ftp/devicerecord.h"

#include <string>

#include "base/errorwords.h"
#include "base/handles.h"
#include "base/text.h"
#include "ftp/smallfile.h"
#include "log/format.h"
#include "log/log.h"

namespace {

// Process state (a lock): a leaf. Never freed, nor is the table: a session may finish an upload
// while the program is on its way out.
SRWLOCK DevicesLock = SRWLOCK_INIT;
// Process state (DevicesLock): the table and its change count, one more for every change.
DeviceTable& Table = *new DeviceTable;
uint64_t Version = 0;
// Process state (main thread): the change count the file holds and when it was last written;
// only the window reads and writes the file.
uint64_t SavedVersion = 0;
ULONGLONG LastSaveTick = 0;
constexpr ULONGLONG kSaveEveryMs = 60000;
// A row is a few hundred bytes; anything far past a full table is not ours.
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

// The lock for a change: the version moves on before the lock is let go.
struct Exclusive {
  ExclusiveLock lock{DevicesLock};
  ~Exclusive() { ++Version; }
};

bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
  return s.size() >= prefix.size() &&
         CompareStringOrdinal(s.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

std::wstring FileNameOf(const std::wstring& path) {
  const size_t at = path.find_last_of(L"/\\");
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

void SetAside(const std::wstring& path, const std::wstring& why) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  const std::wstring aside = path + FormatBounded(32, L".bad-%04d%02d%02d-%02d%02d%02d", t.wYear, t.wMonth, t.wDay,
                                                  t.wHour, t.wMinute, t.wSecond);
  const bool moved = MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  LogLine(LogTopic::Error, L"设备记录 %s 无法读取（%s），%s，重新开始记录设备", path.c_str(), why.c_str(),
          moved ? (L"已改名保留为 " + aside).c_str() : L"也无法改名保留");
}

}  // namespace

uint64_t LocalSecOfFileTime(unsigned long long localFileTime) { return localFileTime / 10000000ull; }

uint64_t LocalNowSec() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  FILETIME ft{};
  SystemTimeToFileTime(&now, &ft);
  return LocalSecOfFileTime((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

void NoteDeviceUpload(const std::wstring& address, const std::wstring& root, const std::wstring& localPath,
                      uint64_t bytes, bool complete, bool diskFull, bool encrypted) {
  const std::wstring folder =
      StartsWithNoCase(localPath, root) ? ChannelFolder(localPath.substr(root.size())) : std::wstring();
  const uint64_t now = LocalNowSec();
  const DeviceKey key(address, folder);
  Exclusive lock;
  if (complete) NoteDeviceUploadIn(Table, key, FileNameOf(localPath), bytes, now, encrypted);
  else NoteDeviceFailureIn(Table, key, diskFull ? DeviceFailure::DiskFull : DeviceFailure::CutOff, now);
}

void NoteDeviceFailure(const std::wstring& address, DeviceFailure why) {
  const uint64_t now = LocalNowSec();
  Exclusive lock;
  NoteDeviceFailureIn(Table, DeviceKey(address, L""), why, now);
}

void NoteDeviceLoginOk(const std::wstring& address) {
  const uint64_t now = LocalNowSec();
  Exclusive lock;
  NoteDeviceLoginIn(Table, address, now);
}

DeviceTable ReadDevices() {
  SharedLock lock(DevicesLock);
  return Table;
}

bool RenameDevice(const DeviceKey& key, const std::wstring& name) {
  Exclusive lock;
  auto it = Table.Rows.find(key);
  if (it == Table.Rows.end()) return false;
  it->second.Name = name;
  return true;
}

bool SetDeviceLimit(const DeviceKey& key, int64_t limit) {
  Exclusive lock;
  auto it = Table.Rows.find(key);
  if (it == Table.Rows.end()) return false;
  it->second.Limit = limit;
  return true;
}

bool RemoveDevice(const DeviceKey& key) {
  Exclusive lock;
  return Table.Rows.erase(key) != 0;
}

std::wstring DevicesPathFor(const std::wstring& exePath) {
  const size_t at = exePath.find_last_of(L"\\/");
  return (at == std::wstring::npos ? std::wstring() : exePath.substr(0, at + 1)) + L"Tavix.devices";
}

void LoadDeviceFile(const std::wstring& path) {
  std::string text;
  const DWORD error = ReadSmallFile(path, kMaxFileBytes, &text);
  if (error != ERROR_SUCCESS) {
    if (error != ERROR_FILE_NOT_FOUND) SetAside(path, L"读取失败");
    return;
  }
  DeviceTable loaded;
  std::wstring why;
  if (!ParseDevices(text, &loaded, &why)) {
    SetAside(path, why);
    return;
  }
  ExclusiveLock lock(DevicesLock);
  // Uploads that came in before the file was read are kept over the file's rows.
  for (auto& [key, row] : loaded.Rows) Table.Rows.emplace(key, row);
  SavedVersion = Version;
}

bool SaveDeviceFile(const std::wstring& path, bool now) {
  const ULONGLONG tick = GetTickCount64();
  if (!now && LastSaveTick != 0 && tick - LastSaveTick < kSaveEveryMs) return true;
  uint64_t version = 0;
  bool changed = false;
  std::string text;
  {
    SharedLock lock(DevicesLock);
    version = Version;
    changed = version != SavedVersion;
    if (changed) text = SerializeDevices(Table);
  }
  if (!changed) return true;
  LastSaveTick = tick;
  const std::wstring temp = path + L".tmp";
  bool ok = false;
  {
    FileHandle f(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD wrote = 0;
    ok = f.valid() && WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) &&
         wrote == text.size() && FlushFileBuffers(f.get());
  }
  ok = ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    const DWORD error = GetLastError();
    DeleteFileW(temp.c_str());
    LogLine(LogTopic::Error, L"无法保存设备记录 %s (错误码 %lu%s)", path.c_str(), error, ErrorWords(error));
    return false;
  }
  SavedVersion = version;
  return true;
}
