// VBuf primitives on Linux: an inaccessible anonymous mapping, opened up page by page. A
// reservation of a huge page or more starts on a huge-page boundary and is advised onto
// transparent huge pages, so that a 1 MiB uncached read lands in one contiguous piece of memory
// instead of 256 separate pages, which the device would take as several requests.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "support/vbuf.h"

int (*vm_advise_for_test)(void* addr, size_t len, int advice) = nullptr;

namespace {
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;  // x86-64 and arm64 with 4 KiB pages

void* MapNone(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

int Advise(void* addr, size_t len, int advice) {
  return vm_advise_for_test ? vm_advise_for_test(addr, len, advice) : madvise(addr, len, advice);
}
}  // namespace

void* VmReserve(size_t bytes) {
  if (bytes < kHugePage) return MapNone(bytes);
  // Over-reserve by a huge page less one page, then give back what lies before the first
  // boundary and after the reservation proper.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const size_t slack = kHugePage - page;
  if (bytes > SIZE_MAX - slack) return nullptr;
  void* raw = MapNone(bytes + slack);
  if (!raw) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (aligned + bytes + page - 1) & ~(page - 1);
  if (aligned > begin) munmap(raw, aligned - begin);
  if (begin + bytes + slack > end) munmap(reinterpret_cast<void*>(end), begin + bytes + slack - end);
  void* p = reinterpret_cast<void*>(aligned);
  // Only advice: where the system has no huge pages to give, or refuses, the pages stay small
  // and everything works as before.
  (void)Advise(p, end - aligned, MADV_HUGEPAGE);
  return p;
}

bool VmCommit(void* at, size_t bytes) {
  // Like a commit on Windows, this covers every page the range touches.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(at) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + bytes + page - 1) & ~(page - 1);
  return mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE) == 0;
}

void VmRelease(void* base, size_t reserved) { munmap(base, reserved); }
