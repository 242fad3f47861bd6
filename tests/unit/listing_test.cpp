#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <thread>

#include "calendar.h"
#include "ftp/listing.h"
#include "ftp/sessionstate.h"
#include "base/text.h"
#include "loopback.h"

TEST(FormatLongLine, FixedColumnsAndNoYear) {
  struct Case {
    const wchar_t* name;
    bool dir;
    unsigned long long size;
    SYSTEMTIME time;
    const wchar_t* expected;
  } cases[] = {
      {L"a.jpg", false, 1234, CalendarTime(2024, 3, 5, 14, 7),
       L"-rw-r--r-- 1 owner group       1234 Mar 05 14:07 a.jpg\r\n"},
      {L"raw", true, 0, CalendarTime(2024, 12, 31, 0, 0), L"drwxr-xr-x 1 owner group          0 Dec 31 00:00 raw\r\n"},
      {L"big.mp4", false, 5368709120ULL, CalendarTime(2024, 1, 1, 23, 59),
       L"-rw-r--r-- 1 owner group 5368709120 Jan 01 23:59 big.mp4\r\n"},
      {L"huge", false, 123456789012345ULL, CalendarTime(2024, 7, 9, 9, 5),
       L"-rw-r--r-- 1 owner group 123456789012345 Jul 09 09:05 huge\r\n"},
      {L"old 照片.jpg", false, 7, CalendarTime(2009, 6, 15, 8, 30),
       L"-rw-r--r-- 1 owner group          7 Jun 15 08:30 old 照片.jpg\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLongLine(c.name, c.dir, c.size, c.time), c.expected) << c.name;
  }
}

TEST(FormatLongLine, EnglishMonthAbbreviations) {
  const wchar_t* months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                             L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
  for (WORD m = 1; m <= 12; ++m) {
    std::wstring line = FormatLongLine(L"x", false, 1, CalendarTime(2024, m, 2, 3, 4));
    EXPECT_EQ(line.substr(36), std::wstring(months[m - 1]) + L" 02 03:04 x\r\n") << m;
  }
}

TEST(FormatLongLine, FindEntryShowsLocalTimeAndFullSize) {
  const SYSTEMTIME utc = CalendarTime(2025, 3, 5, 6, 7);
  WIN32_FIND_DATAW entry{};
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &entry.ftLastWriteTime));
  entry.nFileSizeHigh = 1;
  entry.nFileSizeLow = 5;
  wcscpy_s(entry.cFileName, L"a.jpg");

  // An independent route to local time: the time-zone rules instead of the current bias.
  // It bites only off UTC (run with TZ=Asia/Shanghai, which Wine honours).
  SYSTEMTIME local{};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  EXPECT_EQ(FormatLongLine(entry), FormatLongLine(L"a.jpg", false, 4294967301ULL, local));

  entry.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  EXPECT_EQ(FormatLongLine(entry).substr(0, 10), L"drwxr-xr-x");
}

TEST(StripListOptions, DropsOneLeadingOptionWord) {
  struct Case {
    const wchar_t* arg;
    const wchar_t* expected;
  } cases[] = {
      {L"-l sub", L"sub"}, {L"-la", L""},    {L"-a -l sub", L"-l sub"}, {L"sub", L"sub"},
      {L"", L""},          {L"a -l", L"a -l"}, {L"-l  two", L" two"},    {L"- x", L"x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripListOptions(c.arg), c.expected) << c.arg;
  }
}

namespace {

// A real folder and a connected socket pair; the reader thread drains the data side.
class SendListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"tavix_listing_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  }
  void TearDown() override {
    WIN32_FIND_DATAW e;
    HANDLE f = FindFirstFileW((folder_ + L"\\*").c_str(), &e);
    if (f != INVALID_HANDLE_VALUE) {
      do {
        std::wstring p = folder_ + L"\\" + e.cFileName;
        SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryW(p.c_str());
        } else {
          DeleteFileW(p.c_str());
        }
      } while (FindNextFileW(f, &e));
      FindClose(f);
    }
    RemoveDirectoryW(folder_.c_str());
  }

  void MakeFile(const std::wstring& name, DWORD attrs = FILE_ATTRIBUTE_NORMAL) {
    HANDLE h = CreateFileW((folder_ + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attrs, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    CloseHandle(h);
  }

  // Runs `sending` while the client's side reads everything, then closes the data side.
  std::string Drained(const std::function<void()>& sending) {
    std::string got;
    std::thread drain([&] { got = loopback::ReadUntilClosed(data_.peer); });
    sending();
    data_.accepted.reset();
    drain.join();
    return got;
  }

  std::string List(bool namesOnly, bool* sent) {
    return Drained([&] { *sent = SendListing(data_.accepted, folder_, namesOnly); });
  }

  std::string Entries(const ListingRequest& request) {
    return Drained([&] { EXPECT_EQ(SendEntries(data_.accepted, folder_, request, nullptr), ListingEnd::Sent); });
  }

  std::wstring folder_;
  // Accepted: the server's data side; peer: the client that reads it.
  loopback::Connection data_;
};

std::multiset<std::string> Lines(const std::string& text) {
  std::multiset<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    out.insert(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
  return out;
}

}  // namespace

TEST_F(SendListingTest, NamesOnlyListsHiddenDotAndUtf8NamesButNotDotEntries) {
  MakeFile(L"a.jpg");
  MakeFile(L".profile");
  MakeFile(L"secret.txt", FILE_ATTRIBUTE_HIDDEN);
  MakeFile(L"照片.jpg");
  ASSERT_TRUE(CreateDirectoryW((folder_ + L"\\raw").c_str(), nullptr));
  bool sent = false;
  std::string text = List(true, &sent);
  EXPECT_TRUE(sent);
  std::multiset<std::string> expected = {"a.jpg", ".profile", "secret.txt", "\xE7\x85\xA7\xE7\x89\x87.jpg", "raw"};
  EXPECT_EQ(Lines(text), expected);
}

TEST_F(SendListingTest, LongFormOfThousandsOfEntriesArrivesExactlyOnce) {
  const int count = 2500;  // ~80 bytes a line: several 64 KiB pieces and a rest
  std::multiset<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::wstring name = L"camera_upload_" + std::to_wstring(100000 + i) + L".jpg";
    MakeFile(name);
    names.insert(WideToUtf8(name));
  }
  bool sent = false;
  std::string text = List(false, &sent);
  EXPECT_TRUE(sent);
  std::multiset<std::string> seen;
  for (const std::string& line : Lines(text)) {
    ASSERT_EQ(line.rfind("-rw-r--r-- 1 owner group          0 ", 0), 0u) << line;
    seen.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(seen, names);
}

TEST_F(SendListingTest, EmptyFolderSendsNothing) {
  bool sent = false;
  EXPECT_EQ(List(false, &sent), "");
  EXPECT_TRUE(sent);
}

TEST_F(SendListingTest, ReportsAClosedDataConnection) {
  for (int i = 0; i < 1500; ++i) MakeFile(L"file_with_a_rather_long_name_" + std::to_wstring(i) + L".jpg");
  // Reset instead of FIN so that the sender's next send fails rather than filling buffers.
  linger hard{1, 0};
  setsockopt(data_.peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
  data_.peer.reset();
  Sleep(100);
  EXPECT_FALSE(SendListing(data_.accepted, folder_, false));
}

TEST_F(SendListingTest, PatternSelectsNamesWithoutCase) {
  MakeFile(L"a.jpg");
  MakeFile(L"B.JPG");
  MakeFile(L"c.jpeg");
  MakeFile(L"d.jpg.part");
  ASSERT_TRUE(CreateDirectoryW((folder_ + L"\\raw.jpg").c_str(), nullptr));
  ListingRequest request;
  request.Form = ListingForm::NamesOnly;
  request.Pattern = L"*.jpg";
  EXPECT_EQ(Lines(Entries(request)), (std::multiset<std::string>{"a.jpg", "B.JPG", "raw.jpg"}));
}

TEST_F(SendListingTest, FactsNameEveryEntryWithCdirAndPdirBelowTheRoot) {
  MakeFile(L"a.jpg");
  ASSERT_TRUE(CreateDirectoryW((folder_ + L"\\raw").c_str(), nullptr));
  ListingRequest request;
  request.Form = ListingForm::Facts;
  std::multiset<std::string> types;
  for (const std::string& line : Lines(Entries(request))) {
    ASSERT_EQ(line.rfind("type=", 0), 0u) << line;
    EXPECT_NE(line.find(";modify="), std::string::npos) << line;
    types.insert(line.substr(0, line.find(';')) + line.substr(line.rfind(' ')));
  }
  EXPECT_EQ(types, (std::multiset<std::string>{"type=file a.jpg", "type=dir raw", "type=cdir .", "type=pdir .."}));
}

TEST_F(SendListingTest, FactsOfTheRootHaveNoParent) {
  MakeFile(L"a.jpg");
  ListingRequest root;
  root.Form = ListingForm::Facts;
  root.AtRoot = true;
  std::string text = Entries(root);
  EXPECT_EQ(text.find("type=pdir"), std::string::npos) << text;
  EXPECT_NE(text.find("type=cdir"), std::string::npos) << text;
  EXPECT_NE(text.find("type=file;size=0;"), std::string::npos) << text;
}

TEST_F(SendListingTest, FactsWithAPatternListOnlyMatchingEntries) {
  MakeFile(L"a.jpg");
  MakeFile(L"b.txt");
  ListingRequest request;
  request.Form = ListingForm::Facts;
  request.Pattern = L"*";
  std::multiset<std::string> lines = Lines(Entries(request));
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("type=file;", 0), 0u) << line;
}

TEST_F(SendListingTest, AborOnTheControlConnectionEndsTheListingAfterOnePiece) {
  for (int i = 0; i < 2500; ++i) MakeFile(L"camera_upload_" + std::to_wstring(100000 + i) + L".jpg");
  // The control connection as the session holds it, with the client's side that sends ABOR.
  loopback::ControlSession control;
  const char pipelined[] = "NOOP\r\nABOR\r\nPW";
  send(control.client, pipelined, sizeof pipelined - 1, 0);
  Sleep(100);

  ListingRequest request;
  std::string got = Drained(
      [&] { EXPECT_EQ(SendEntries(data_.accepted, folder_, request, &control.session), ListingEnd::Aborted); });

  EXPECT_GE(got.size(), ListingFlushSize);
  EXPECT_LT(got.size(), 2 * ListingFlushSize);
  // What came with ABOR stays for the session to handle after the listing.
  EXPECT_EQ(control.session.Transfer.HeldInput, "NOOP\r\nPW");
}
