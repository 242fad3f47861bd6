// A real temp tree with the log redirected into a file, for the cleanup tests.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cleanup/cleanup.h"
#include "cleanup/engine.h"
#include "log/format.h"
#include "log/log.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

constexpr uint64_t kSecond = 10000000ULL;
constexpr uint64_t kHour = 3600 * kSecond;

inline std::wstring FromUtf8(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The lines of a log file the test captured, each without its timestamp.
inline std::vector<std::wstring> LogMessages(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::wstring text = FromUtf8(bytes.str());
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  std::vector<std::wstring> out;
  size_t start = 0;
  for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
    std::wstring line = text.substr(start, end - start);
    size_t body = line.find(L"] ");
    out.push_back(body == std::wstring::npos ? line : line.substr(body + 2));
  }
  return out;
}

inline bool StartsWith(const std::wstring& s, const std::wstring& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

inline bool WaitIdle(int ms) {
  for (int waited = 0; CleanRunning.load() != 0 && waited < ms; waited += 10) Sleep(10);
  return CleanRunning.load() == 0;
}

// A real temp tree plus the log redirected into a file we can read back.
class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    base_ = fs::temp_directory_path() /
            (L"tavix_cleanup_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter));
    fs::remove_all(base_);
    fs::create_directories(base_ / L"root");
    root_ = (base_ / L"root").wstring();
    savedSettings_ = AppSettings;
    LogSetPath((base_ / L"test.log").wstring());
    CleanCancel = 0;
    CleanRunning = 0;
    now_ = CurrentFileTime();
  }

  void TearDown() override {
    WaitIdle(10000);
    CleanCancel = 0;
    AppSettings = savedSettings_;
    LogShutdown();  // lets go of the held log file, so the folder can go
    LogSetPath(L"");
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(base_, ec))
      SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(base_, ec);
  }

  // Creates root/rel (and its folders) last written at `writeTime`, holding `bytes` bytes: a
  // picture by default, an upload's leftover with 0.
  std::wstring MakeFile(const std::wstring& rel, uint64_t writeTime, DWORD bytes = 1) {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << p;
    std::string content(bytes, 'x');
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(h, content.data(), bytes, &put, nullptr));
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(writeTime);
    ft.dwHighDateTime = static_cast<DWORD>(writeTime >> 32);
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
    return p.wstring();
  }

  bool Exists(const std::wstring& rel) const { return fs::exists(fs::path(root_) / rel); }

  size_t CountFiles() const {
    size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file()) ++n;
    return n;
  }

  uint64_t Ago(uint64_t span) const { return now_ - span; }

  // Messages of the captured log lines, timestamps removed, without the rule line that opens
  // every run (RuleLines has those).
  std::vector<std::wstring> Messages() const {
    std::vector<std::wstring> out;
    for (std::wstring& line : AllMessages()) {
      if (!IsRuleLine(line)) out.push_back(std::move(line));
    }
    return out;
  }

  std::vector<std::wstring> RuleLines() const {
    std::vector<std::wstring> out;
    for (std::wstring& line : AllMessages()) {
      if (IsRuleLine(line)) out.push_back(std::move(line));
    }
    return out;
  }

  static bool IsRuleLine(const std::wstring& line) {
    for (const wchar_t* head : {L"[清图] 按时间清图：", L"[清图] 按数目清图：", L"[清图] 按磁盘空间清图："}) {
      if (StartsWith(line, head)) return true;
    }
    return false;
  }

  std::vector<std::wstring> AllMessages() const { return LogMessages(base_ / L"test.log"); }

  CleanupJob Job(CleanupMode mode, int retention) const {
    CleanupJob job;
    job.Path = root_;
    job.CleanMode = mode;
    job.Retention = retention;
    return job;
  }

  static std::wstring Done(int scanned, int deleted) {
    return FormatBounded(256, L"[清图] 完成，共扫描 %d 个文件，删除 %d 个", scanned, deleted);
  }

  fs::path base_;
  std::wstring root_;
  uint64_t now_ = 0;
  AppSettingsRecord savedSettings_;
};

using Lines = std::vector<std::wstring>;
