// Linked only into the bench builds Tavix_census.exe and probe_drop_census.exe: every 500 ms it
// writes census.txt beside the exe with what lives in the process, so a bench can
// tell the program's own allocations from the platform's.
//   new_blocks new_bytes   live operator-new blocks and bytes (the program's C++ heap use)
//   heap_blocks heap_bytes busy blocks and bytes over every Win32 heap (malloc, the
//                          platform's own allocations and the above)
//   heap_committed         committed bytes of those heaps
//   threads                threads of the process
// census_detail.txt beside it holds the same per heap and the busy blocks by size.
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<long long> NewBlocks{0};
std::atomic<long long> NewBytes{0};

// The size travels in a header so that delete can uncount it.
constexpr size_t Header = 16;

void* CountedAlloc(size_t n) {
  void* p = std::malloc(n + Header);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  NewBlocks.fetch_add(1);
  NewBytes.fetch_add(static_cast<long long>(n));
  return static_cast<char*>(p) + Header;
}

void CountedFree(void* q) {
  if (!q) return;
  void* p = static_cast<char*>(q) - Header;
  NewBlocks.fetch_sub(1);
  NewBytes.fetch_sub(static_cast<long long>(*static_cast<size_t*>(p)));
  std::free(p);
}

struct HeapTotals {
  long long blocks = 0, bytes = 0, committed = 0;
};

// Busy blocks by size, for the detail file: which sizes pile up.
constexpr int SizeSlots = 4096;
long long BlocksOfSize[SizeSlots];

HeapTotals WalkHeaps(FILE* detail) {
  HeapTotals t;
  HANDLE heaps[256];
  DWORD n = GetProcessHeaps(256, heaps);
  if (n > 256) n = 256;
  for (DWORD i = 0; i < n; ++i) {
    if (!HeapLock(heaps[i])) continue;
    HeapTotals h;
    long long regions = 0, large = 0;
    PROCESS_HEAP_ENTRY e{};
    while (HeapWalk(heaps[i], &e)) {
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
        ++h.blocks;
        h.bytes += e.cbData;
        if (e.cbData < SizeSlots) ++BlocksOfSize[e.cbData]; else ++large;
      } else if (e.wFlags & PROCESS_HEAP_REGION) {
        ++regions;
        h.committed += e.Region.dwCommittedSize;
      }
    }
    HeapUnlock(heaps[i]);
    if (detail) {
      fprintf(detail, "heap %lu %p blocks %lld bytes %lld committed %lld regions %lld large %lld%s\n", i, heaps[i],
              h.blocks, h.bytes, h.committed, regions, large, heaps[i] == GetProcessHeap() ? " process" : "");
    }
    t.blocks += h.blocks;
    t.bytes += h.bytes;
    t.committed += h.committed;
  }
  return t;
}

int CountThreads() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 te{};
  te.dwSize = sizeof(te);
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te)) {
    if (te.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snap);
  return count;
}

DWORD WINAPI CensusThread(void*) {
  wchar_t path[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, path, MAX_PATH);
  while (len > 0 && path[len - 1] != L'\\') --len;
  wcscpy_s(path + len, MAX_PATH - len, L"census.txt");
  wchar_t temp[MAX_PATH];
  swprintf_s(temp, L"%s.tmp", path);
  wchar_t detailPath[MAX_PATH];
  wcscpy_s(detailPath, path);
  wcscpy_s(detailPath + len, MAX_PATH - len, L"census_detail.txt");
  for (;;) {
    memset(BlocksOfSize, 0, sizeof(BlocksOfSize));
    FILE* detail = _wfopen(detailPath, L"w");
    HeapTotals h = WalkHeaps(detail);
    if (detail) {
      for (int size = 0; size < SizeSlots; ++size) {
        if (BlocksOfSize[size] > 0) fprintf(detail, "size %d count %lld\n", size, BlocksOfSize[size]);
      }
      fclose(detail);
    }
    FILE* f = _wfopen(temp, L"w");
    if (f) {
      fprintf(f, "new_blocks %lld\nnew_bytes %lld\nheap_blocks %lld\nheap_bytes %lld\nheap_committed %lld\nthreads %d\n",
              NewBlocks.load(), NewBytes.load(), h.blocks, h.bytes, h.committed, CountThreads());
      fclose(f);
      MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING);
    }
    Sleep(500);
  }
}

struct StartCensus {
  StartCensus() { CloseHandle(CreateThread(nullptr, 0, CensusThread, nullptr, 0, nullptr)); }
} Start;

}  // namespace

void* operator new(size_t n) { return CountedAlloc(n); }
void* operator new[](size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }
