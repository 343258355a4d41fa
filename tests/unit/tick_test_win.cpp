// The Windows ticks against the system's own counters.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/tick.h"

namespace {

TEST(GetTick64, IsGetTickCount64WhereTheSystemHasIt) {
  const ULONGLONG before = GetTickCount64();
  const uint64_t tick = GetTick64();
  const ULONGLONG after = GetTickCount64();
  EXPECT_LE(before, tick);
  EXPECT_LE(tick, after);
}

TEST(TickCount64Fallback, FollowsGetTickCountWithoutAWrapSoFar) {
  const DWORD before = GetTickCount();
  const uint64_t tick = TickCount64Fallback();
  const DWORD after = GetTickCount();
  if (after < before) GTEST_SKIP() << "the 32-bit counter wrapped just now";
  EXPECT_LE(before, tick);
  EXPECT_LE(tick, after);
}

}  // namespace
