// VBuf: a reserve-then-commit virtual-memory buffer, page-aligned, with an inaccessible tail.
#pragma once

#include <cstddef>
#include <cstdint>

class VBuf {
 public:
  // Nonzero arguments reserve and commit at once (AllocBuf).
  explicit VBuf(uint32_t size = 0, uint32_t max_size = 0);
  ~VBuf();
  VBuf(const VBuf&) = delete;
  VBuf& operator=(const VBuf&) = delete;

  // Reserves max_size + 4096 bytes (max_size 0 means size) and commits the first size bytes.
  bool AllocBuf(uint32_t size, uint32_t max_size = 0);
  // Commits n more bytes; fails, leaving size unchanged, past max size.
  bool Grow(uint32_t n);
  void FreeBuf();

  uint8_t* buf() const { return buf_; }
  uint32_t size() const { return size_; }
  uint32_t used_size() const { return used_size_; }
  void set_used_size(uint32_t n) { used_size_ = n; }
  uint32_t max_size() const { return max_size_; }

 private:
  uint8_t* buf_ = nullptr;
  uint32_t size_ = 0;
  uint32_t used_size_ = 0;
  uint32_t max_size_ = 0;
};

// Platform primitives behind VBuf.
void* VmReserve(size_t bytes);                  // inaccessible address space, or null
bool VmCommit(void* at, size_t bytes);          // make [at, at + bytes) readable and writable
void VmRelease(void* base, size_t reserved);    // give back a whole reservation

#ifndef _WIN32
// When set, called instead of madvise when a reservation is advised onto huge pages, so that
// tests can have the advice refused.
extern int (*vm_advise_for_test)(void* addr, size_t len, int advice);
#endif
