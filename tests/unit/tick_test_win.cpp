// The Windows ticks: GetTick64 is the system's 64-bit count where there is one, and the fallback
// widens the 32-bit readings it is fed, counting each wrap.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "support/tick.h"

namespace {

// Feeds the fallback the given 32-bit readings, in order, for as long as it lives.
class FedReadings {
 public:
  explicit FedReadings(std::vector<uint32_t> readings) {
    readings_ = std::move(readings);
    next_ = 0;
    tick32_for_test = [] { return next_ < readings_.size() ? readings_[next_++] : readings_.back(); };
  }
  explicit FedReadings(uint32_t (*source)()) { tick32_for_test = source; }
  ~FedReadings() { tick32_for_test = nullptr; }
  FedReadings(const FedReadings&) = delete;
  FedReadings& operator=(const FedReadings&) = delete;

 private:
  static inline std::vector<uint32_t> readings_;
  static inline size_t next_ = 0;
};

// kernel32's own count, looked up by name: a plain call to GetTickCount64 in this program goes
// through the runtime's pointer, which the tool points at GetTick64 itself.
using SystemTick64 = ULONGLONG(WINAPI*)();
SystemTick64 SystemGetTickCount64() {
  return reinterpret_cast<SystemTick64>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "GetTickCount64")));
}

// The fallback is fed a reading half a wrap away from the system's count, so that its result
// could never lie between two readings of GetTickCount64, however long the machine has been up.
TEST(GetTick64, IsGetTickCount64WhereTheSystemHasItNotTheFallback) {
  static const SystemTick64 system_tick = SystemGetTickCount64();
  ASSERT_NE(system_tick, nullptr);
  FedReadings half_a_wrap_away([] { return static_cast<uint32_t>(system_tick()) + 0x80000000u; });
  const ULONGLONG before = system_tick();
  const uint64_t tick = GetTick64();
  const ULONGLONG after = system_tick();
  EXPECT_LE(before, tick);
  EXPECT_LE(tick, after);
}

// The fallback keeps its wrap count for the whole process, so each row starts with a reading of
// 0 and its results are compared as distances from the result of that reading.
TEST(TickCount64Fallback, CountsEachWrapOfTheReadingsItIsFed) {
  constexpr uint64_t k4G = uint64_t{1} << 32;
  struct Row {
    const char* name;
    std::vector<uint32_t> readings;  // after the starting 0
    std::vector<uint64_t> distances;
  };
  const Row rows[] = {
      {"from 0xFFFFFF00 to 0x10", {0xFFFFFF00u, 0x10}, {0xFFFFFF00u, k4G + 0x10}},
      {"the same reading twice is no wrap", {5, 5}, {5, 5}},
      {"two wraps", {0xFFFFFFF0u, 0x10, 0xFFFFFFF0u, 0x5}, {0xFFFFFFF0u, k4G + 0x10, k4G + 0xFFFFFFF0u, 2 * k4G + 0x5}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint32_t> fed{0};
    fed.insert(fed.end(), r.readings.begin(), r.readings.end());
    FedReadings feed(fed);
    const uint64_t origin = TickCount64Fallback();
    EXPECT_EQ(origin % k4G, 0u);
    std::vector<uint64_t> got;
    for (size_t k = 0; k < r.readings.size(); ++k) got.push_back(TickCount64Fallback() - origin);
    EXPECT_EQ(got, r.distances);
  }
}

TEST(TickCount64Fallback, ReadsGetTickCountWhenNotFed) {
  const DWORD before = GetTickCount();
  const uint64_t tick = TickCount64Fallback();
  const DWORD after = GetTickCount();
  if (after < before) GTEST_SKIP() << "the 32-bit counter wrapped just now";
  // Earlier wraps (real or fed) only add multiples of 2^32.
  EXPECT_LE(before, static_cast<uint32_t>(tick));
  EXPECT_LE(static_cast<uint32_t>(tick), after);
}

}  // namespace
