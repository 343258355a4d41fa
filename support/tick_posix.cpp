// The Linux ticks: the monotonic clock in milliseconds, which never wraps.
#include <time.h>

#include "support/tick.h"

uint64_t GetTick64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t GetTick32() { return static_cast<uint32_t>(GetTick64()); }
