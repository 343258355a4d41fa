// The totals line: files, MiB and seconds with one decimal, and a rate of 0.0 when the run took
// no measurable time (not the infinity or not-a-number of a division by zero).
#include <gtest/gtest.h>

#include "app/driver.h"
#include "test_files.h"

namespace {

TEST(PrintTotals, RateIsZeroOnlyWhenNoTimeWasMeasured) {
  struct Row {
    const char* what;
    uint64_t files, bytes, elapsed_ms;
    const SysChar* line;
  };
  const Row rows[] = {
      {"0 ms with data", 1, 3u << 20, 0, SYS_TEXT("\nTotal: 1files, 3.0MiB, 0.0sec, 0.0MiB/s\n")},
      {"0 ms without data", 0, 0, 0, SYS_TEXT("\nTotal: 0files, 0.0MiB, 0.0sec, 0.0MiB/s\n")},
      // Shown as 0.0 seconds, but measured: the rate is computed.
      {"49 ms", 2, 3u << 20, 49, SYS_TEXT("\nTotal: 2files, 3.0MiB, 0.0sec, 61.2MiB/s\n")},
      {"1.5 s", 7, 3u << 20, 1500, SYS_TEXT("\nTotal: 7files, 3.0MiB, 1.5sec, 2.0MiB/s\n")},
      {"more than 2^31 files", 3000000000u, 0, 1, SYS_TEXT("\nTotal: 3000000000files, 0.0MiB, 0.0sec, 0.0MiB/s\n")},
  };
  for (const Row& r : rows) {
    Printed out;
    PrintTotals(r.files, r.bytes, r.elapsed_ms);
    EXPECT_EQ(out.Take(), r.line) << r.what;
  }
}

}  // namespace
