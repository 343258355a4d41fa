// Millisecond ticks: the 32-bit counter, a 64-bit one that never wraps in practice, and the
// widening of a wrapping 32-bit count that the 64-bit one falls back on.
#pragma once

#include <cstdint>

// Milliseconds since system start as a 64-bit count. Windows: GetTickCount64 where kernel32 has
// it, else the fallback below, chosen once. Linux: the monotonic clock.
uint64_t GetTick64();

// Milliseconds since system start, wrapping every 49.7 days (GetTickCount on Windows).
uint32_t GetTick32();

#ifdef _WIN32
// GetTick64 from the 32-bit counter, counting its wraps under the process lock. Only Windows
// systems without GetTickCount64 need it.
uint64_t TickCount64Fallback();
// When set, the fallback reads its 32-bit count here instead of from GetTickCount, so that tests
// can feed it any readings, wraps included.
extern uint32_t (*tick32_for_test)();
#endif

// Widens successive readings of a wrapping 32-bit count: a reading below the previous one means
// the count wrapped once in between. Results never decrease while readings come less than 2^32
// apart. Not thread-safe: the caller serialises.
struct TTickWiden {
  uint32_t last = 0;
  uint64_t base = 0;  // a multiple of 2^32

  uint64_t Next(uint32_t now) {
    if (now < last) base += uint64_t{1} << 32;
    last = now;
    return base + now;
  }
};
