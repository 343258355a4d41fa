// DynBuf allocation and copy.
#include "crash/dyn_buf.h"

#include <algorithm>
#include <cstring>
#include <new>

// Both methods free the old block before getting a new one, so a failed allocation leaves the
// buffer empty.
uint8_t* DynBuf::Alloc(uint32_t n) {
  delete[] data;
  data = nullptr;
  capacity = used = 0;
  if (n == 0) return nullptr;
  data = new (std::nothrow) uint8_t[n];
  if (!data) return nullptr;
  capacity = n;
  // For n = 1 edge is 1, so both calls clear the same byte and stay inside the block.
  const uint32_t edge = std::min<uint32_t>(n, 2);
  std::memset(data, 0, edge);
  std::memset(data + n - edge, 0, edge);
  return data;
}

// source must not point into this buffer's own block, which is freed before the copy; n = 0 also
// gives null.
uint8_t* DynBuf::Assign(const void* source, uint32_t n) {
  if (!Alloc(n)) return nullptr;
  std::memcpy(data, source, n);
  used = n;
  return data;
}
