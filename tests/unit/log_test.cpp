#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calendar.h"
#include "log/history.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace {

// Whatever message the window names; the log posts that one.
constexpr UINT kWake = WM_APP + 9;

const std::string kBom = "\xEF\xBB\xBF";

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string ReadHead(const fs::path& p, size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file of `size` bytes that starts with `head`; sparse, so 50 MiB costs nothing.
void MakeBigFile(const fs::path& p, const std::string& head, long long size) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, head.data(), static_cast<DWORD>(head.size()), &written, nullptr);
  LARGE_INTEGER at;
  at.QuadPart = size;
  SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  CloseHandle(h);
  ASSERT_EQ(static_cast<long long>(fs::file_size(p)), size);
}

std::string Utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Splits on CR LF; a trailing piece without CR LF is returned as a line too.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      out.push_back(bytes.substr(start));
      break;
    }
    out.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

bool HasStampPrefix(const std::string& line) {
  // "[YYYY-MM-DD HH:MM:SS] "
  if (line.size() < 22 || line[0] != '[' || line[20] != ']' || line[21] != ' ') return false;
  const char* shape = "[dddd-dd-dd dd:dd:dd]";
  for (int i = 0; i < 21; ++i) {
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  return true;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    dir_ = fs::path(tmp) / (L"tavix_log_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                            std::to_wstring(GetTickCount64()) + L"_" + std::to_wstring(counter_++));
    fs::create_directories(dir_);
    log_ = dir_ / L"Tavix.log";
    bak_ = dir_ / L"Tavix.log.bak";
    LogSetPath(log_.wstring());
  }
  void TearDown() override {
    LogShutdown();  // lets go of the held file, so the folder can go
    LogSetPath(L"");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, log_, bak_;
  static int counter_;
};
int LogFileTest::counter_ = 0;

TEST(LogLineLayout, StampPrefixAndCut) {
  EXPECT_EQ(FormatLogLine(CalendarTime(2025, 3, 7, 9, 5, 2), L"[服务] 已停止"), L"[2025-03-07 09:05:02] [服务] 已停止");
  const SYSTEMTIME t = CalendarTime(2031, 12, 31, 23, 59, 58);
  EXPECT_EQ(FormatLogLine(t, L""), L"[2031-12-31 23:59:58] ");
  std::wstring line = FormatLogLine(t, std::wstring(2000, L'x'));
  EXPECT_EQ(line.size(), 22u + 1023u);
  EXPECT_EQ(line.substr(22), std::wstring(1023, L'x'));
}

// The file's bytes for a fixed sequence of finished lines, as the log has always written
// them: BOM on the new file, UTF-8, every line feed as CR LF, CR LF after each line.
TEST_F(LogFileTest, BytesOfALineSequenceStayTheSame) {
  AppendLogFile(log_.wstring(), L"[2025-03-07 09:05:02] [\u670D\u52A1] \u5DF2\u542F\u52A8");
  AppendLogFile(log_.wstring(), L"[2025-03-07 09:05:03] a\nb");
  AppendLogFile(log_.wstring(), L"[2025-03-07 09:05:04] \U0001D11E \u00E9");
  AppendLogFile(log_.wstring(), L"[2031-12-31 23:59:58] ");
  const std::string expected =
      "\xEF\xBB\xBF"
      "[2025-03-07 09:05:02] [\xE6\x9C\x8D\xE5\x8A\xA1] \xE5\xB7\xB2\xE5\x90\xAF\xE5\x8A\xA8\r\n"  // [服务] 已启动
      "[2025-03-07 09:05:03] a\r\nb\r\n"
      "[2025-03-07 09:05:04] \xF0\x9D\x84\x9E \xC3\xA9\r\n"  // U+1D11E, U+00E9
      "[2031-12-31 23:59:58] \r\n";
  EXPECT_EQ(ReadBytes(log_), expected);
}

TEST_F(LogFileTest, FirstLineIsBomStampUtf8AndCrLf) {
  LogLine(LogTopic::Service, L"%s 端口 %d", L"中文名𝄞", 2121);
  std::string bytes = ReadBytes(log_);
  ASSERT_GE(bytes.size(), 3u + 22u);
  EXPECT_EQ(bytes.substr(0, 3), kBom);
  std::string line = bytes.substr(3);
  EXPECT_TRUE(HasStampPrefix(line)) << line;
  EXPECT_EQ(line.substr(22), Utf8(L"[服务] 中文名𝄞 端口 2121") + "\r\n");
}

TEST_F(LogFileTest, ExistingFileWithoutBomIsAppendedWithoutBom) {
  WriteBytes(log_, "old line\r\n");
  LogLine(L"second");
  LogLine(L"third");
  std::vector<std::string> lines = Lines(ReadBytes(log_));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "old line");
  EXPECT_TRUE(HasStampPrefix(lines[1]));
  EXPECT_EQ(lines[1].substr(22), "second");
  EXPECT_EQ(lines[2].substr(22), "third");
}

TEST_F(LogFileTest, EmptyExistingFileGetsBom) {
  WriteBytes(log_, "");
  LogLine(L"x");
  EXPECT_EQ(ReadBytes(log_).substr(0, 3), kBom);
}

TEST_F(LogFileTest, LongMessageCutTo1023UnitsAndLineFeedsBecomeCrLf) {
  LogLine(L"%s", std::wstring(2000, L'y').c_str());
  LogLine(LogTopic::Cleanup, L"%s", std::wstring(2000, L'z').c_str());
  LogLine(L"a\nb");
  std::vector<std::string> lines = Lines(ReadBytes(log_).substr(3));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(22), std::string(1023, 'y'));
  // The topic counts towards the 1023 units.
  EXPECT_EQ(lines[1].substr(22), Utf8(L"[清图] ") + std::string(1023 - 5, 'z'));
  EXPECT_EQ(lines[2].substr(22), "a");
  EXPECT_EQ(lines[3], "b");
}

// The dated files a roll left beside the log, by name.
std::vector<fs::path> Archives(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::wstring name = e.path().filename().wstring();
    if (name != L"Tavix.log" && IsArchiveName(L"Tavix.log", name)) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The new file opens with the line that says where the full one went, then the caller's line.
void ExpectRolledInto(const fs::path& log, const fs::path& archive, const std::string& line,
                      const std::wstring& why = L"日志文件已满 50MB，之前的记录已移到 ") {
  std::string fresh = ReadBytes(log);
  ASSERT_EQ(fresh.substr(0, 3), kBom);
  std::vector<std::string> lines = Lines(fresh.substr(3));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(22), Utf8(why + archive.wstring()));
  EXPECT_EQ(lines[1].substr(22), line);
}

TEST_F(LogFileTest, RolloverAtExactlyTheLimitKeepsEveryEarlierFile) {
  // An earlier roll and the .bak of an earlier version stay: nothing is replaced.
  WriteBytes(dir_ / L"Tavix-20990101-000000.log", "earlier roll");
  WriteBytes(bak_, "stale backup");
  MakeBigFile(log_, "OLD", static_cast<long long>(LogRolloverSize));
  LogLine(L"after rollover");
  std::vector<fs::path> archives = Archives(dir_);
  ASSERT_EQ(archives.size(), 3u);
  const fs::path rolled = archives[0];
  EXPECT_EQ(fs::file_size(rolled), LogRolloverSize);
  EXPECT_EQ(ReadHead(rolled, 3), "OLD");
  EXPECT_EQ(ReadBytes(bak_), "stale backup");
  ExpectRolledInto(log_, rolled, "after rollover");
}

TEST_F(LogFileTest, OneByteBelowTheLimitAppendsThenNextCallRolls) {
  MakeBigFile(log_, "OLD", static_cast<long long>(LogRolloverSize) - 1);
  LogLine(L"grows past");
  EXPECT_TRUE(Archives(dir_).empty());
  const auto grown = fs::file_size(log_);
  EXPECT_EQ(grown, LogRolloverSize - 1 + 22 + 10 + 2);

  LogLine(L"next");
  std::vector<fs::path> archives = Archives(dir_);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(fs::file_size(archives[0]), grown);
  ExpectRolledInto(log_, archives[0], "next");
}

// The file is opened below the limit, so only the log's own count of what it wrote
// can tell that a line brought it to exactly the limit. Rolls within one second get names of their own.
TEST_F(LogFileTest, RolloverWhenTheTrackedSizeReachesTheLimit) {
  const std::wstring line = L"[2025-03-07 09:05:02] " + std::wstring(76, L'z');  // 100 bytes with CR LF
  const long long limit = static_cast<long long>(LogRolloverSize);
  struct Case {
    long long start;     // size of the file the log opens
    int linesBeforeRoll; // lines that still go into it
  };
  size_t rolls = 0;
  for (const Case& c : {Case{limit - 200, 2}, Case{limit - 201, 3}, Case{limit - 100, 1}}) {
    SCOPED_TRACE(c.start);
    LogShutdown();
    MakeBigFile(log_, "OLD", c.start);
    for (int i = 0; i < c.linesBeforeRoll; ++i) AppendLogFile(log_.wstring(), line);
    EXPECT_EQ(Archives(dir_).size(), rolls);
    const long long full = c.start + 100LL * c.linesBeforeRoll;
    EXPECT_EQ(static_cast<long long>(fs::file_size(log_)), full);
    AppendLogFile(log_.wstring(), L"[2025-03-07 09:05:03] next");
    ASSERT_EQ(Archives(dir_).size(), ++rolls);
    std::vector<std::string> lines = Lines(ReadBytes(log_).substr(3));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[2025-03-07 09:05:03] next");
    bool found = false;
    for (const fs::path& a : Archives(dir_)) found = found || static_cast<long long>(fs::file_size(a)) == full;
    EXPECT_TRUE(found);
  }
}

// A log that cannot be moved (another program holds it without sharing deletion): lines keep
// going to the big file, and the next line after it is let go rolls it.
TEST_F(LogFileTest, FailedRolloverAppendsToTheOversizedFile) {
  MakeBigFile(log_, "OLD", static_cast<long long>(LogRolloverSize));
  HANDLE holder = CreateFileW(log_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  LogLine(L"kept");
  CloseHandle(holder);
  EXPECT_TRUE(Archives(dir_).empty());
  EXPECT_EQ(fs::file_size(log_), LogRolloverSize + 22 + 4 + 2);
  LogLine(L"rolled");
  std::vector<fs::path> archives = Archives(dir_);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(fs::file_size(archives[0]), LogRolloverSize + 22 + 4 + 2);
  ExpectRolledInto(log_, archives[0], "rolled");
}

TEST_F(LogFileTest, Utf16FileIsMovedAsideAndAFreshUtf8FileStarted) {
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("h\0i\0", 4);
  WriteBytes(log_, utf16);
  LogLine(L"中");
  std::vector<fs::path> archives = Archives(dir_);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(ReadBytes(archives[0]), utf16);
  ExpectRolledInto(log_, archives[0], Utf8(L"中"), L"日志文件不是 UTF-8 编码，原文件已移到 ");
}

// Text of each whole line after the 22-unit stamp, BOM skipped.
std::vector<std::string> Messages(const fs::path& p) {
  std::string bytes = ReadBytes(p);
  if (bytes.compare(0, 3, kBom) == 0) bytes.erase(0, 3);
  std::vector<std::string> out;
  for (const std::string& line : Lines(bytes)) out.push_back(line.size() >= 22 ? line.substr(22) : "<cut>" + line);
  return out;
}

// The user deletes or renames Tavix.log while Tavix holds it open: within 2 s the lines go
// to a fresh Tavix.log that starts with the BOM. A renamed file keeps every line up to the
// switch, so nothing falls between the two files.
TEST_F(LogFileTest, DeletedOrRenamedFileIsRecreatedWithBom) {
  const fs::path moved = dir_ / L"Tavix.old.log";
  for (bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "renamed" : "deleted");
    LogShutdown();
    fs::remove(log_);
    fs::remove(moved);
    LogLine(L"before");
    if (rename) {
      ASSERT_TRUE(MoveFileW(log_.c_str(), moved.c_str()));
    } else {
      ASSERT_TRUE(DeleteFileW(log_.c_str()));
    }
    int n = 0;
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < 2000) {
      LogLine(L"line %d", n++);
      if (fs::exists(log_)) {
        std::vector<std::string> fresh = Messages(log_);
        if (!fresh.empty() && fresh[0] != "before") break;
      }
      Sleep(20);
    }
    ASSERT_TRUE(fs::exists(log_)) << "no fresh Tavix.log within 2 s";
    EXPECT_EQ(ReadHead(log_, 3), kBom);
    std::vector<std::string> fresh = Messages(log_);
    ASSERT_FALSE(fresh.empty());
    ASSERT_NE(fresh[0], "before") << "the deleted file is still written";
    EXPECT_EQ(fresh.back(), "line " + std::to_string(n - 1));
    if (rename) {
      std::vector<std::string> all = Messages(moved);
      ASSERT_EQ(all.at(0), "before");
      all.insert(all.end(), fresh.begin(), fresh.end());
      ASSERT_EQ(all.size(), static_cast<size_t>(n) + 1);
      for (int i = 0; i < n; ++i) EXPECT_EQ(all[i + 1], "line " + std::to_string(i));
    }
  }
}

// The handle of `path` held by this process, found by its file index (0 when none is).
HANDLE FindHeldHandle(const fs::path& path) {
  HANDLE probe = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION want = {};
  if (probe == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(probe, &want)) return nullptr;
  CloseHandle(probe);
  for (uintptr_t v = 4; v < 0x10000; v += 4) {
    HANDLE h = reinterpret_cast<HANDLE>(v);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
        info.nFileIndexHigh == want.nFileIndexHigh && info.nFileIndexLow == want.nFileIndexLow) {
      return h;
    }
  }
  return nullptr;
}

// The held handle goes bad under the log (here: closed elsewhere in the process, which
// makes the next WriteFile fail): the line is still written, through a reopened file.
TEST_F(LogFileTest, FailedWriteReopensAndWritesTheLine) {
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 5) << "never got both lines inside one reopen interval";
    LogShutdown();
    fs::remove(log_);
    const ULONGLONG start = GetTickCount64();
    LogLine(L"first");
    HANDLE held = FindHeldHandle(log_);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(CloseHandle(held));
    LogLine(L"second");
    // Past the interval the periodic reopen, not the failed write, would have saved the line.
    if (GetTickCount64() - start >= LogReopenMs) continue;
    EXPECT_EQ(Messages(log_), (std::vector<std::string>{"first", "second"}));
    EXPECT_NE(FindHeldHandle(log_), nullptr) << "the reopened file is held again";
    break;
  }
}

TEST_F(LogFileTest, TwoThreadsGiveWholeLines) {
  constexpr int kPerThread = 500;
  auto worker = [](int id) {
    for (int i = 0; i < kPerThread; ++i) LogLine(L"[命令] thread %d line %d 中文 %s", id, i, L"padding-padding-padding");
  };
  std::thread a(worker, 1), b(worker, 2);
  a.join();
  b.join();
  std::string bytes = ReadBytes(log_);
  ASSERT_EQ(bytes.substr(0, 3), kBom);
  std::vector<std::string> lines = Lines(bytes.substr(3));
  ASSERT_EQ(lines.size(), 2u * kPerThread);
  int next[3] = {0, 0, 0};
  for (const std::string& line : lines) {
    ASSERT_TRUE(HasStampPrefix(line)) << line;
    int id = -1, n = -1;
    ASSERT_EQ(sscanf(line.c_str() + 22, "[%*[^]]] thread %d line %d", &id, &n), 2) << line;
    ASSERT_TRUE(id == 1 || id == 2);
    EXPECT_EQ(n, next[id]++) << "lines of one thread must stay in order";
    EXPECT_EQ(line.substr(22), Utf8(L"[命令] thread " + std::to_wstring(id) + L" line " + std::to_wstring(n) +
                                    L" 中文 padding-padding-padding"));
  }
  EXPECT_EQ(next[1], kPerThread);
  EXPECT_EQ(next[2], kPerThread);
}

// The window is woken once per batch and takes the lines in order while it is set;
// after LogShutdown only the file gets them.
TEST_F(LogFileTest, QueuesForTheWindowUntilShutdownThenFileOnly) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  LogSetWindow(window, kWake);
  LogLine(L"to window %d", 1);
  LogLine(L"to window %d", 2);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, window, kWake, kWake, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&msg, window, kWake, kWake, PM_REMOVE)) << "one wake-up per batch";
  std::vector<std::wstring> taken = TakeLogLines();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].size(), 22u + 11u);
  EXPECT_EQ(taken[0].substr(22), L"to window 1");
  EXPECT_EQ(taken[1].substr(22), L"to window 2");
  EXPECT_TRUE(TakeLogLines().empty());
  // Taken: the next line wakes the window again.
  LogLine(L"to window %d", 3);
  EXPECT_TRUE(PeekMessageW(&msg, window, kWake, kWake, PM_REMOVE));
  EXPECT_EQ(TakeLogLines().size(), 1u);

  LogShutdown();
  LogLine(L"late line");
  EXPECT_FALSE(PeekMessageW(&msg, window, kWake, kWake, PM_REMOVE));
  DestroyWindow(window);

  // A worker that logs after shut-down still reaches the file through the live lock.
  std::thread late([] { LogLine(L"late worker %d", 7); });
  late.join();
  std::vector<std::string> lines = Lines(ReadBytes(log_).substr(3));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3].substr(22), "late line");
  EXPECT_EQ(lines[4].substr(22), "late worker 7");
}

// The run's last line is the file's last: a session still ending after it writes nothing, until
// a new path starts a new run.
TEST_F(LogFileTest, NothingIsWrittenAfterTheFinalLineUntilThePathIsSetAgain) {
  LogLine(L"[服务] FTP 服务已停止");
  LogFinalLine(L"Tavix 已退出");
  std::thread late([] { LogLine(L"[断开] 127.0.0.1:5000 (当前连接 0)"); });
  late.join();
  LogLine(L"after the end");
  std::vector<std::string> lines = Lines(ReadBytes(log_).substr(3));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(22), "Tavix 已退出");

  LogSetPath(log_.wstring());
  LogLine(L"next run");
  lines = Lines(ReadBytes(log_).substr(3));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].substr(22), "next run");
}

// A window that comes back for its lines is not woken while they stream in: only a visit
// that finds the queue empty lets the next line wake it again.
TEST_F(LogFileTest, AWindowThatComesBackIsWokenOnlyAfterAnEmptyVisit) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  LogSetWindow(window, kWake);
  MSG msg;
  LogLine(L"stream %d", 1);
  ASSERT_TRUE(PeekMessageW(&msg, window, kWake, kWake, PM_REMOVE));
  ASSERT_EQ(TakeLogLinesAndComeBack().size(), 1u);
  LogLine(L"stream %d", 2);
  LogLine(L"stream %d", 3);
  EXPECT_FALSE(PeekMessageW(&msg, window, kWake, kWake, PM_REMOVE)) << "the window comes back by itself";
  std::vector<std::wstring> taken = TakeLogLinesAndComeBack();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].substr(22), L"stream 3");
  EXPECT_TRUE(TakeLogLinesAndComeBack().empty());
  LogLine(L"stream %d", 4);
  EXPECT_TRUE(PeekMessageW(&msg, window, kWake, kWake, PM_REMOVE)) << "an empty visit re-arms the wake-up";
  EXPECT_EQ(TakeLogLinesAndComeBack().size(), 1u);
  EXPECT_TRUE(TakeLogLinesAndComeBack().empty());
  LogSetWindow(nullptr, 0);
  DestroyWindow(window);
}

// A window that does not take its lines holds the log to the newest LogPendingMax of them.
TEST_F(LogFileTest, LinesWaitingForTheWindowAreBounded) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  LogSetWindow(window, kWake);
  const int total = static_cast<int>(LogPendingMax) + 7;
  for (int i = 0; i < total; ++i) LogLine(L"line %d", i);
  std::vector<std::wstring> taken = TakeLogLines();
  ASSERT_EQ(taken.size(), LogPendingMax);
  EXPECT_EQ(taken.front().substr(22), L"line 7");
  EXPECT_EQ(taken.back().substr(22), L"line " + std::to_wstring(total - 1));
  LogShutdown();
  MSG msg;
  while (PeekMessageW(&msg, window, kWake, kWake, PM_REMOVE)) {
  }
  DestroyWindow(window);
}

TEST_F(LogFileTest, EmptyLogPathSkipsTheFile) {
  LogSetPath(L"");
  LogLine(L"nowhere");
  EXPECT_FALSE(fs::exists(log_));
}

}  // namespace
