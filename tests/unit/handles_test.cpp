/*
 * Checks that the owning wrappers for files, sockets, kernel handles, locks, GDI objects and
 * mapped views let go exactly when they should, asking Windows rather than trusting the wrapper's
 * own valid(). Owners live in inner blocks and either end there or pass their resource on. Probes
 * around those scopes then look for it: a second exclusive open, a connection, a try-lock from
 * another thread, the DC's current brush, a page's state or an open by name. Scope order therefore
 * matters: moving a declaration across a brace changes what is tested.
 */
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <thread>
#include <utility>

#include "base/handles.h"
#include "loopback.h"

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
    // Share mode 0 makes a further open fail while one handle is open. OPEN_ALWAYS creates a
    // missing file, so its absence is not mistaken for a held handle.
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
  // Lives outside the block so that it outlasts first and second, whose destructors run while
  // outer holds the handle.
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

  // The raw value has no owner since release(), so a new one must adopt it or the handle would
  // stay open.
  FileHandle owner(raw);
  owner.reset(INVALID_HANDLE_VALUE);
  EXPECT_TRUE(IsClosed());
  // CreateFileW's failure value is no handle: nothing is closed for it.
  EXPECT_FALSE(owner.valid());
  EXPECT_FALSE(FileHandle(INVALID_HANDLE_VALUE).valid());
  EXPECT_FALSE(KernelHandle(nullptr).valid());
}

TEST(SocketHandle, ListenerClosesAtScopeExitAndMovesWithItsOwner) {
  unsigned short port = 0;
  SocketHandle kept;
  {
    loopback::Listener listener;
    port = listener.port;
    kept = std::move(listener.socket);
  }
  EXPECT_NE(loopback::Connect(port), INVALID_SOCKET) << "the moved-from owner closed the listener";
  kept.reset();
  EXPECT_EQ(loopback::Connect(port), INVALID_SOCKET) << "the listener is still open";
}

TEST(LockGuards, ExclusiveShutsEveryoneOutSharedOnlyWriters) {
  SRWLOCK lock = SRWLOCK_INIT;
  // Another thread tries, so the answer does not depend on the owner's own rights.
  auto freeFor = [&lock](bool exclusive) {
    bool taken = false;
    std::thread other([&] {
      taken = exclusive ? TryAcquireSRWLockExclusive(&lock) != 0 : TryAcquireSRWLockShared(&lock) != 0;
      if (taken && exclusive) ReleaseSRWLockExclusive(&lock);
      if (taken && !exclusive) ReleaseSRWLockShared(&lock);
    });
    // Joining first makes the write to taken visible here and keeps the captured locals alive
    // while the thread uses them.
    other.join();
    return taken;
  };
  {
    ExclusiveLock guard(lock);
    EXPECT_FALSE(freeFor(false));
    EXPECT_FALSE(freeFor(true));
  }
  {
    SharedLock guard(lock);
    EXPECT_TRUE(freeFor(false));
    EXPECT_FALSE(freeFor(true));
  }
  EXPECT_TRUE(freeFor(true));
}

TEST(GdiHandles, SelectionIsUndoneAndTheObjectThenDeleted) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  HGDIOBJ before = GetCurrentObject(dc, OBJ_BRUSH);
  HGDIOBJ made = nullptr;
  {
    GdiObject<HBRUSH> brush(CreateSolidBrush(RGB(255, 106, 0)));
    // The raw value is kept for the checks after the block, which only compare it and ask for its
    // type.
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
    // VirtualQuery reports on the pages without reading them, so it also works for an address
    // whose view is gone.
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
  // A named section can be opened only while something keeps it alive. The view, again and mapping
  // have all ended by now, so one leaked handle would make this open succeed.
  KernelHandle gone(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
  EXPECT_FALSE(gone.valid()) << "the mapping was not closed";
}
