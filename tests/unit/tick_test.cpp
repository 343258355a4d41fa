// The widening of a wrapping 32-bit tick count: each wrap counted once, results never falling.
#include <gtest/gtest.h>

#include <vector>

#include "support/tick.h"

namespace {

// Feeds chosen 32-bit readings one after another to a widener and checks the 64-bit results, first
// against exact values, then only for order. A reading lower than the one before it counts as one
// wrap and adds 2^32, so the order of the readings matters.
TEST(TTickWiden, CountsEachWrapOfThe32BitCount) {
  constexpr uint64_t k4G = uint64_t{1} << 32;
  struct Row {
    const char* name;
    std::vector<uint32_t> readings;
    std::vector<uint64_t> results;
  };
  const Row rows[] = {
      {"first reading as it is", {0x1234}, {0x1234}},
      {"wrap from near the top", {0xFFFFFF00u, 0x10}, {0xFFFFFF00u, k4G + 0x10}},
      {"the same reading twice is no wrap", {5, 5}, {5, 5}},
      {"two wraps",
       {0xFFFFFFF0u, 0x10, 0xFFFFFFF0u, 0x5},
       {0xFFFFFFF0u, k4G + 0x10, k4G + 0xFFFFFFF0u, 2 * k4G + 0x5}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TTickWiden widen;
    std::vector<uint64_t> got;
    for (uint32_t now : r.readings) got.push_back(widen.Next(now));
    EXPECT_EQ(got, r.results);
  }
}

TEST(TTickWiden, NeverDecreasesAcrossAWrap) {
  TTickWiden widen;
  uint64_t previous = 0;
  // The steps reach 2^32 at k = 16, where now becomes 0 and the result must still not fall.
  for (uint32_t now = 0xFFFFF000u, k = 0; k < 64; ++k, now += 0x100) {  // wraps halfway
    const uint64_t t = widen.Next(now);
    EXPECT_GE(t, previous) << "reading " << now;
    previous = t;
  }
}

}  // namespace
