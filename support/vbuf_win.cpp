// VBuf primitives on Windows: VirtualAlloc reserve and commit, VirtualFree release.
#include <windows.h>

#include "support/vbuf.h"

void* VmReserve(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_READWRITE); }

bool VmCommit(void* at, size_t bytes) {
  return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void VmRelease(void* base, size_t) { VirtualFree(base, 0, MEM_RELEASE); }
