// VBuf primitives on Linux: an inaccessible anonymous mapping, opened up page by page.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "support/vbuf.h"

void* VmReserve(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool VmCommit(void* at, size_t bytes) {
  // Like a commit on Windows, this covers every page the range touches.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(at) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + bytes + page - 1) & ~(page - 1);
  return mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE) == 0;
}

void VmRelease(void* base, size_t reserved) { munmap(base, reserved); }
