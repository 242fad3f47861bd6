#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <thread>
#include <utility>

#include "base/handles.h"

namespace {

// A file nobody else may open while a handle to it is open.
class ExclusiveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"tavix_handles_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  }
  void TearDown() override { DeleteFileW(path_.c_str()); }

  HANDLE OpenExclusive() const {
    return CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }
  // True when a second, exclusive open succeeds: no handle to the file is left open.
  bool IsClosed() const {
    FileHandle probe(OpenExclusive());
    return probe.valid();
  }

  std::wstring path_;
};

}  // namespace

TEST_F(ExclusiveFile, MovedHandleIsClosedOnceByItsLastOwner) {
  FileHandle outer;
  {
    FileHandle first(OpenExclusive());
    ASSERT_TRUE(first.valid());
    FileHandle second(std::move(first));
    EXPECT_FALSE(first.valid());
    outer = std::move(second);
  }
  EXPECT_FALSE(IsClosed()) << "a moved-from owner closed the handle";
  outer.reset();
  EXPECT_TRUE(IsClosed());
}

TEST_F(ExclusiveFile, ReleaseHandsTheHandleOnAndResetClosesTheOldOne) {
  HANDLE raw = INVALID_HANDLE_VALUE;
  {
    FileHandle owner(OpenExclusive());
    raw = owner.release();
    EXPECT_FALSE(owner.valid());
  }
  EXPECT_FALSE(IsClosed()) << "a released handle was closed";

  FileHandle owner(raw);
  owner.reset(INVALID_HANDLE_VALUE);
  EXPECT_TRUE(IsClosed());
  // CreateFileW's failure value is no handle: nothing is closed for it.
  EXPECT_FALSE(owner.valid());
  EXPECT_FALSE(FileHandle(INVALID_HANDLE_VALUE).valid());
  EXPECT_FALSE(KernelHandle(nullptr).valid());
}

TEST(SocketHandle, ListenerClosesAtScopeExitAndMovesWithItsOwner) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  auto connects = [](unsigned short port) {
    SocketHandle client(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  };
  unsigned short port = 0;
  SocketHandle kept;
  {
    SocketHandle listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(listener.get(), 4), 0);
    int len = sizeof any;
    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&any), &len);
    port = ntohs(any.sin_port);
    kept = std::move(listener);
  }
  EXPECT_TRUE(connects(port)) << "the moved-from owner closed the listener";
  kept.reset();
  EXPECT_FALSE(connects(port)) << "the listener is still open";
  WSACleanup();
}

TEST(CriticalSectionGuard, HoldsTheLockForItsScopeOnly) {
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  // Entering is recursive for the owner, so another thread must try.
  auto freeForOthers = [&lock] {
    bool entered = false;
    std::thread other([&] {
      entered = TryEnterCriticalSection(&lock) != 0;
      if (entered) LeaveCriticalSection(&lock);
    });
    other.join();
    return entered;
  };
  {
    CriticalSectionGuard guard(lock);
    EXPECT_FALSE(freeForOthers());
  }
  EXPECT_TRUE(freeForOthers());
  DeleteCriticalSection(&lock);
}

TEST(GdiHandles, SelectionIsUndoneAndTheObjectThenDeleted) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  HGDIOBJ before = GetCurrentObject(dc, OBJ_BRUSH);
  HGDIOBJ made = nullptr;
  {
    GdiObject<HBRUSH> brush(CreateSolidBrush(RGB(255, 106, 0)));
    made = brush.get();
    SelectedObject selected(dc, brush.get());
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), made);
    // Destroyed in reverse order: the brush is selected out before it is deleted.
  }
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), before);
  EXPECT_EQ(GetObjectType(made), 0u) << "the brush was not deleted";
  DeleteDC(dc);
}

TEST(SectionView, ViewIsUnmappedAndMappingClosedWhenTheirOwnersEnd) {
  const std::wstring name = L"Local\\TavixHandlesTest_" + std::to_wstring(GetCurrentProcessId());
  auto state = [](const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(address, &info, sizeof info);
    return info.State;
  };
  const void* address = nullptr;
  {
    KernelHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()));
    ASSERT_TRUE(mapping.valid());
    {
      SectionView<LONG> view(static_cast<LONG*>(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 4096)));
      ASSERT_TRUE(view.valid());
      *view.get() = 7;
      address = view.get();
      EXPECT_EQ(state(address), static_cast<DWORD>(MEM_COMMIT));
    }
    EXPECT_EQ(state(address), static_cast<DWORD>(MEM_FREE)) << "the view was not unmapped";
    KernelHandle again(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
    EXPECT_TRUE(again.valid());
  }
  KernelHandle gone(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
  EXPECT_FALSE(gone.valid()) << "the mapping was not closed";
}
