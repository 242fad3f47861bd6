#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ftp/paths.h"

using namespace std::string_literals;

TEST(ResolveVirtualPath, NormalizesAndNeverClimbsAboveRoot) {
  struct Case {
    const wchar_t* current;
    const wchar_t* arg;
    const wchar_t* expected;
  } cases[] = {
      {L"/", L"", L"/"},
      {L"/a/b", L"", L"/a/b"},
      {L"/a", L"b/c", L"/a/b/c"},
      {L"/a", L"/x", L"/x"},
      {L"/a", L"\\x\\y\\", L"/x/y"},
      {L"/", L"..", L"/"},
      {L"/a/b", L"../../../c", L"/c"},
      {L"/a", L"./b/./c/", L"/a/b/c"},
      {L"/a", L"b//c", L"/a/b/c"},
      {L"/", L"...", L"/..."},
      {L"/", L"a b", L"/a b"},
      {L"/", L" x", L"/ x"},
      {L"/a/b", L"..", L"/a"},
      {L"/a", L"..\\..\\..\\windows", L"/windows"},
      {L"/", L"中文/照片.jpg", L"/中文/照片.jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveVirtualPath(c.current, c.arg), c.expected) << c.current << L" + [" << c.arg << L"]";
  }
}

TEST(ResolveVirtualPath, KeepsEmbeddedNulInsideItsSegment) {
  // "..\0x" is one ordinary segment; the unsafe-path screen must be the one to stop it.
  std::wstring resolved = ResolveVirtualPath(L"/", L"..\0x"s);
  EXPECT_EQ(resolved, L"/..\0x"s);
  EXPECT_TRUE(IsUnsafeVirtualPath(resolved));
}

TEST(VirtualToLocal, JoinsUnderEveryRootForm) {
  struct Case {
    const wchar_t* root;
    const wchar_t* vpath;
    const wchar_t* expected;
  } cases[] = {
      {L"D:\\image", L"/", L"D:\\image"},
      {L"D:\\image", L"/a/b.jpg", L"D:\\image\\a\\b.jpg"},
      {L"D:\\image\\", L"/", L"D:\\image\\"},
      {L"D:\\image\\", L"/a/b.jpg", L"D:\\image\\a\\b.jpg"},
      {L"D:\\", L"/", L"D:\\"},
      {L"D:\\", L"/a", L"D:\\a"},
      {L"Z:/tmp/root", L"/x", L"Z:/tmp/root\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VirtualToLocal(c.vpath, c.root), c.expected) << c.root << L" " << c.vpath;
  }
}

TEST(IsValidName, RefusesExactlyTheSevenCharacters) {
  for (const wchar_t* ok : {L"a.jpg", L"", L"a b.", L"...", L"中文.jpg", L"CON"}) {
    EXPECT_TRUE(IsValidName(ok)) << ok;
  }
  for (const wchar_t* bad : {L"a:b", L"x?.jpg", L"a*", L"a\"b", L"<a", L"a>", L"a|b"}) {
    EXPECT_FALSE(IsValidName(bad)) << bad;
  }
}

TEST(IsReservedDeviceName, DeviceNamesInEveryDisguise) {
  for (const wchar_t* device : {L"CON", L"con.txt", L"NUL ", L"aux.", L"aux .", L"Prn.tar.gz", L"COM1", L"com9.log",
                                L"LPT9.jpg", L"lpt1", L"CONIN$", L"conout$.x", L"nul:stream"}) {
    EXPECT_TRUE(IsReservedDeviceName(device)) << device;
  }
  for (const wchar_t* name : {L"COM0", L"LPT0.jpg", L"COM10", L"console", L"con1", L"icon", L".con", L" CON", L"",
                              L"CONIN", L"auxiliary.txt"}) {
    EXPECT_FALSE(IsReservedDeviceName(name)) << name;
  }
}

TEST(IsUnsafeVirtualPath, AnySegmentCountsAndNulIsRefused) {
  EXPECT_FALSE(IsUnsafeVirtualPath(L"/"));
  EXPECT_FALSE(IsUnsafeVirtualPath(L"/photos/icon.jpg"));
  EXPECT_TRUE(IsUnsafeVirtualPath(L"/con"));
  EXPECT_TRUE(IsUnsafeVirtualPath(L"/a/NUL.txt"));
  EXPECT_TRUE(IsUnsafeVirtualPath(L"/com3/a.jpg"));
  EXPECT_TRUE(IsUnsafeVirtualPath(L"/a\0b"s));
}

TEST(LastSegment, TextAfterLastSlash) {
  EXPECT_EQ(LastSegment(L"/"), L"");
  EXPECT_EQ(LastSegment(L"/a"), L"a");
  EXPECT_EQ(LastSegment(L"/d:x/a.jpg"), L"a.jpg");
}

TEST(ResolveClientPath, ScreensEachUseAndMapsUnderTheRoot) {
  struct Case {
    const wchar_t* current;
    std::wstring arg;
    PathUse use;
    const wchar_t* virtualPath;  // nullptr: refused
    const wchar_t* local;
    const wchar_t* pattern;
  } cases[] = {
      {L"/", L"", PathUse::Existing, L"/", L"D:\\image", L""},
      {L"/a", L"../../../windows/win.ini", PathUse::Existing, L"/windows/win.ini", L"D:\\image\\windows\\win.ini", L""},
      {L"/a", L"..\\..\\b.jpg", PathUse::Existing, L"/b.jpg", L"D:\\image\\b.jpg", L""},
      {L"/", L"con", PathUse::Existing, nullptr},
      {L"/", L"sub/NUL.txt", PathUse::Existing, nullptr},
      {L"/com1", L"a.jpg", PathUse::Existing, nullptr},
      {L"/", L"..\0x"s, PathUse::Existing, nullptr},
      {L"/", L"a\0b.jpg"s, PathUse::NewName, nullptr},
      // Only a name to be created is held to the name rule.
      {L"/", L"a:b.jpg", PathUse::Existing, L"/a:b.jpg", L"D:\\image\\a:b.jpg", L""},
      {L"/", L"a:b.jpg", PathUse::NewName, nullptr},
      {L"/sub", L"x?.jpg", PathUse::NewName, nullptr},
      {L"/", L"a|b", PathUse::NewName, nullptr},
      {L"/", L"aux.jpg", PathUse::NewName, nullptr},
      {L"/sub", L"新建.jpg", PathUse::NewName, L"/sub/新建.jpg", L"D:\\image\\sub\\新建.jpg", L""},
      {L"/", L"*.jpg", PathUse::ExactEntry, nullptr},
      {L"/", L"a?/b.jpg", PathUse::ExactEntry, nullptr},
      {L"/sub", L"b.jpg", PathUse::ExactEntry, L"/sub/b.jpg", L"D:\\image\\sub\\b.jpg", L""},
      // A listing's pattern selects entries of the folder above it, which is what is screened.
      {L"/sub", L"*.jpg", PathUse::ListPattern, L"/sub", L"D:\\image\\sub", L"*.jpg"},
      {L"/sub", L"/*.JPG", PathUse::ListPattern, L"/", L"D:\\image", L"*.JPG"},
      {L"/", L"a/../b/c?", PathUse::ListPattern, L"/b", L"D:\\image\\b", L"c?"},
      {L"/", L"sub/con*", PathUse::ListPattern, L"/sub", L"D:\\image\\sub", L"con*"},
      {L"/", L"con/*.jpg", PathUse::ListPattern, nullptr},
      {L"/", L"a*/b.jpg", PathUse::ListPattern, nullptr},
      {L"/", L"nul", PathUse::ListPattern, nullptr},
      {L"/", L"sub", PathUse::ListPattern, L"/sub", L"D:\\image\\sub", L""},
  };
  for (const Case& c : cases) {
    std::optional<ClientPath> got = ResolveClientPath(c.current, L"D:\\image", c.arg, c.use);
    SCOPED_TRACE(testing::Message() << c.current << L" + [" << c.arg << L"] use " << static_cast<int>(c.use));
    if (c.virtualPath == nullptr) {
      EXPECT_FALSE(got.has_value()) << got->Virtual;
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Virtual, c.virtualPath);
    EXPECT_EQ(got->Local, c.local);
    EXPECT_EQ(got->Pattern, c.pattern);
  }
}
