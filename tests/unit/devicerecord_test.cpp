// The device record's file: rows saved come back after a restart, a missing file is a fresh
// start, and a damaged one is set aside rather than read or lost.
#include "ftp/devicerecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/handles.h"

namespace {

std::wstring TempPath(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + name;
}

// The files a damaged record was set aside as, beside `path`.
std::vector<std::wstring> SetAsideFiles(const std::wstring& path) {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data;
  FindHandle find(FindFirstFileW((path + L".bad-*").c_str(), &data));
  if (!find.valid()) return found;
  const std::wstring dir = path.substr(0, path.find_last_of(L"\\/") + 1);
  do {
    found.push_back(dir + data.cFileName);
  } while (FindNextFileW(find.get(), &data));
  return found;
}

void RemoveAll(const std::wstring& path) {
  DeleteFileW(path.c_str());
  for (const std::wstring& aside : SetAsideFiles(path)) DeleteFileW(aside.c_str());
}

bool HasRow(const DeviceKey& key) { return ReadDevices().Rows.count(key) != 0; }

TEST(DeviceFile, SavedRowsComeBackAndADamagedFileIsSetAside) {
  const std::wstring path = TempPath(L"tavix_devicerecord_test.devices");
  const DeviceKey key(L"127.0.0.250", L"");
  RemoveAll(path);
  RemoveDevice(key);

  LoadDeviceFile(path);
  EXPECT_TRUE(SetAsideFiles(path).empty()) << "a missing file is a fresh start, not a damaged one";

  NoteDeviceFailure(key.first, DeviceFailure::WrongPassword);
  ASSERT_TRUE(SaveDeviceFile(path, true));
  ASSERT_TRUE(RemoveDevice(key));
  LoadDeviceFile(path);
  ASSERT_TRUE(HasRow(key));
  EXPECT_EQ(ReadDevices().Rows.at(key).LastReason, DeviceFailure::WrongPassword);
  RemoveDevice(key);

  {
    FileHandle damaged(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(damaged.get(), "not a record\n", 13, &wrote, nullptr));
  }
  LoadDeviceFile(path);
  EXPECT_FALSE(HasRow(key));
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(SetAsideFiles(path).size(), 1u);
  RemoveAll(path);
}

}  // namespace
