// DynBuf: a plain heap byte block with its capacity and the part of it that holds content.
#pragma once

#include <cstdint>

struct DynBuf {
  uint8_t* data = nullptr;  // owned; null when nothing is allocated
  uint32_t capacity = 0;
  uint32_t used = 0;

  DynBuf() = default;
  ~DynBuf() { delete[] data; }
  DynBuf(const DynBuf&) = delete;
  DynBuf& operator=(const DynBuf&) = delete;

  // Frees the old block and clears all three fields; for n > 0 allocates exactly n bytes (data
  // stays null when that fails), sets capacity to n and zeroes the first and the last two bytes,
  // so that a text written into it is terminated even when it is cut. Gives data.
  uint8_t* Alloc(uint32_t n);
  // Alloc(n), then copies n bytes from source and sets used to n. Gives data (null on failure).
  uint8_t* Assign(const void* source, uint32_t n);
};
