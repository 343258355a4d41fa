// BLAKE2b-512 (RFC 7693), unkeyed, fed in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kBlake2bBlock = 128;
constexpr size_t kBlake2bOut = 64;

struct Blake2bState {
  uint64_t h[8];
  uint64_t t[2];                // bytes compressed so far, 128 bits
  uint8_t buf[kBlake2bBlock];  // the block not yet compressed: the last one is compressed only by
                               // Final, flagged as the last
  size_t buffered;
};

void Blake2bInit(Blake2bState* s);
void Blake2bUpdate(Blake2bState* s, const void* data, size_t len);
// Writes the 64-byte digest; the state must be initialised again before another message.
void Blake2bFinal(Blake2bState* s, uint8_t* out);
