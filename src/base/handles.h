// Scope-bound owners of system handles: each handle is released once, where its owner ends.
//
// The owners of a handle (UniqueHandle) are move-only: get() reads it, valid() tells it from
// the kind's "no handle" value, release() hands it on without closing it, reset() closes it
// now (and may take a new one). The guards (lock, selection, window DC) undo one action at
// scope exit and neither move nor copy. A few handles are meant to outlive every scope (a
// mutex held for the process's life): their owner hands them on with release().
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <utility>

// Owns one handle of the kind `Traits` describes: Traits::None() is its "no handle" value
// and Traits::Close releases it.
template <class H, class Traits>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(H h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  H get() const { return h_; }
  bool valid() const { return h_ != Traits::None(); }
  H release() {
    H h = h_;
    h_ = Traits::None();
    return h;
  }
  // The old handle is closed after the new one is stored, so the owner never holds a closed handle.
  void reset(H h = Traits::None()) {
    H old = h_;
    h_ = h;
    if (old != Traits::None()) Traits::Close(old);
  }

 private:
  H h_ = Traits::None();
};

namespace handle_traits {

// CreateFileW reports failure as INVALID_HANDLE_VALUE.
struct File {
  static HANDLE None() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { CloseHandle(h); }
};
// Processes, threads, mappings, mutexes: their constructors report failure as a null handle.
struct Kernel {
  static HANDLE None() { return nullptr; }
  static void Close(HANDLE h) { CloseHandle(h); }
};
struct Find {
  static HANDLE None() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { FindClose(h); }
};
struct Socket {
  static SOCKET None() { return INVALID_SOCKET; }
  static void Close(SOCKET s) { closesocket(s); }
};
struct RegKey {
  static HKEY None() { return nullptr; }
  static void Close(HKEY k) { RegCloseKey(k); }
};
template <class T>
struct View {
  static T* None() { return nullptr; }
  static void Close(T* view) { UnmapViewOfFile(view); }
};
template <class H>
struct Gdi {
  static H None() { return nullptr; }
  static void Close(H h) { DeleteObject(h); }
};

}  // namespace handle_traits

using FileHandle = UniqueHandle<HANDLE, handle_traits::File>;
using KernelHandle = UniqueHandle<HANDLE, handle_traits::Kernel>;
using FindHandle = UniqueHandle<HANDLE, handle_traits::Find>;
using SocketHandle = UniqueHandle<SOCKET, handle_traits::Socket>;
// A socket owner that also reads as its SOCKET, for a socket that goes to many calls (a
// session's control connection): the owner still closes it once, where it ends.
class HeldSocket : public SocketHandle {
 public:
  using SocketHandle::SocketHandle;
  HeldSocket(SocketHandle&& owner) noexcept : SocketHandle(std::move(owner)) {}
  operator SOCKET() const { return get(); }
};
using RegKeyHandle = UniqueHandle<HKEY, handle_traits::RegKey>;
// A view of a file mapping, typed as what the section holds.
template <class T>
using SectionView = UniqueHandle<T*, handle_traits::View<T>>;
// A pen, brush, font or other object from a GDI Create* call; never one selected into a DC.
template <class H>
using GdiObject = UniqueHandle<H, handle_traits::Gdi<H>>;

// The process's one kind of lock is the slim reader/writer lock: it needs no creation and
// no deletion, so a lock defined with SRWLOCK_INIT is usable before any start-up code runs
// and still valid for a thread that outlives the exit path.
// Holds a lock exclusively for the length of a scope.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK& lock_;
};

// Holds a lock shared, for readers only, for the length of a scope.
class SharedLock {
 public:
  explicit SharedLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
  ~SharedLock() { ReleaseSRWLockShared(&lock_); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SRWLOCK& lock_;
};

// Selects an object into a DC and the previous one back at scope exit, so the object can be
// deleted after. A null DC or object selects nothing.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(dc && object ? SelectObject(dc, object) : nullptr) {}
  ~SelectedObject() {
    if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// A window's DC from GetDC, released at scope exit; get() is null when there is none.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC get() const { return dc_; }
  bool valid() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};
