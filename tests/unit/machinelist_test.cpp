#include <gtest/gtest.h>

#include <windows.h>

#include "calendar.h"
#include "ftp/machinelist.h"

TEST(FormatFactLine, TypeSizeModifyPermAndName) {
  FILETIME t = Utc(2024, 3, 5, 6, 7, 9);
  struct Case {
    FactType type;
    unsigned long long size;
    bool readOnly;
    const wchar_t* name;
    const wchar_t* expected;
  } cases[] = {
      {FactType::File, 1234, false, L"a.jpg", L"type=file;size=1234;modify=20240305060709;perm=adfrw; a.jpg\r\n"},
      {FactType::File, 5368709120ULL, true, L"big file.mp4",
       L"type=file;size=5368709120;modify=20240305060709;perm=r; big file.mp4\r\n"},
      {FactType::File, 0, false, L"照片.jpg", L"type=file;size=0;modify=20240305060709;perm=adfrw; 照片.jpg\r\n"},
      {FactType::Dir, 4096, false, L"raw", L"type=dir;modify=20240305060709;perm=cdeflmp; raw\r\n"},
      {FactType::CurrentDir, 0, false, L".", L"type=cdir;modify=20240305060709;perm=cdeflmp; .\r\n"},
      {FactType::ParentDir, 0, false, L"..", L"type=pdir;modify=20240305060709;perm=cdeflmp; ..\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFactLine(c.type, c.size, t, c.readOnly, c.name), c.expected) << c.name;
  }
}
