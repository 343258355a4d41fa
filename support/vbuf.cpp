// VBuf bookkeeping over the platform's reserve, commit and release.
#include "support/vbuf.h"

#include <cstdint>

namespace {
// Reserved past the commit limit and never committed, so an overrun faults instead of corrupting.
constexpr uint64_t kGuard = 4096;

bool ReservationSize(uint32_t max_size, size_t* bytes) {
  const uint64_t total = uint64_t{max_size} + kGuard;
  if (total > SIZE_MAX) return false;  // 32-bit address space
  *bytes = static_cast<size_t>(total);
  return true;
}
}  // namespace

VBuf::VBuf(uint32_t size, uint32_t max_size) {
  if (size || max_size) (void)AllocBuf(size, max_size);
}

VBuf::~VBuf() {
  if (buf_) FreeBuf();
}

bool VBuf::AllocBuf(uint32_t size, uint32_t max_size) {
  if (buf_) FreeBuf();
  if (max_size == 0) max_size = size;
  size_t bytes = 0;
  void* p = ReservationSize(max_size, &bytes) ? VmReserve(bytes) : nullptr;
  if (!p) {
    FreeBuf();
    return false;
  }
  buf_ = static_cast<uint8_t*>(p);
  max_size_ = max_size;
  return Grow(size);
}

bool VBuf::Grow(uint32_t n) {
  if (uint64_t{size_} + n > max_size_) return false;
  if (n > 0 && !VmCommit(buf_ + size_, n)) return false;
  size_ += n;
  return true;
}

void VBuf::FreeBuf() {
  if (buf_) {
    size_t bytes = 0;
    (void)ReservationSize(max_size_, &bytes);
    VmRelease(buf_, bytes);
  }
  buf_ = nullptr;
  size_ = used_size_ = max_size_ = 0;
}
