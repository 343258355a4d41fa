// Start-up, the portable parts: the Windows 7 test on version numbers, the HTTP texts, the
// once-only set-up.
#include <gtest/gtest.h>

#include "support/os_version.h"
#include "support/startup.h"

namespace {

TEST(IsWin7OrLater, SixOneAndAboveComparedUnsigned) {
  struct Row {
    uint32_t major, minor;
    bool later;
  };
  const Row rows[] = {
      {5, 1, false},           // XP
      {6, 0, false},           // Vista
      {6, 1, true},            // 7
      {6, 2, true},            // 8
      {10, 0, true},           // 10 and 11
      {0, 0, false},           // the system would not say
      {0xFFFFFFFFu, 0, true},  // signed, this would read as -1
      {6, 0xFFFFFFFFu, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.major << "." << r.minor);
    TOsVersion v;
    v.major = r.major;
    v.minor = r.minor;
    EXPECT_EQ(IsWin7OrLater(v), r.later);
  }
}

TEST(HttpTexts, EmptyAndNeverNull) {
  ASSERT_NE(HttpUserAgent(), nullptr);
  ASSERT_NE(HttpExtraHeaders(), nullptr);
  EXPECT_STREQ(HttpUserAgent(), "");
  EXPECT_STREQ(HttpExtraHeaders(), "");
}

TEST(InitProcessOnce, SetsTheFlagAndReturnsAtOnceAfterwards) {
  InitProcessOnce();
  EXPECT_TRUE(IsProcessInitialized());
  InitProcessOnce();
  EXPECT_TRUE(IsProcessInitialized());
}

}  // namespace
