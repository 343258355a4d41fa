// The Linux crash handler's own civil-time conversion against the C library's.
#include <gtest/gtest.h>

#include <time.h>

#include "crash/signal_handler_posix.h"

// The cases sit on edges: -1 is the last second of 1969, 951868799 the last of 29 February 2000,
// and 253402300799 the last of the year 9999.
TEST(CrashHandlerPosix, CivilTimeMatchesTheLibrary) {
  const int64_t cases[] = {0,          -1,         86399,      86400,      951782400 /* 2000-02-29 */,
                           951868799,  1709164800 /* 2024-02-29 */, 4102444799, 253402300799,
                           -2208988800 /* 1900-01-01 */, 1234567890};
  for (int64_t s : cases) {
    SCOPED_TRACE(s);
    const time_t t = static_cast<time_t>(s);
    struct tm want;
    ASSERT_TRUE(gmtime_r(&t, &want));
    const TLogTime got = CivilTime(s);
    // The library counts years from 1900 and months from 0, while CivilTime gives both as written
    // in a date.
    EXPECT_EQ(got.year, want.tm_year + 1900);
    EXPECT_EQ(got.month, want.tm_mon + 1);
    EXPECT_EQ(got.day, want.tm_mday);
    EXPECT_EQ(got.hour, want.tm_hour);
    EXPECT_EQ(got.minute, want.tm_min);
    EXPECT_EQ(got.second, want.tm_sec);
  }
}
