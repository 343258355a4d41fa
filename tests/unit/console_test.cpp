// Console output, the portable parts: line-end expansion for files and the once-only attach.
#include <gtest/gtest.h>

#include <cstring>

#include "support/console.h"

namespace {

// A row passes when the text, the returned length and the cut all agree. With cap 3, one byte goes
// to the terminator and one to 'a', so the LF finds a single byte left and goes out without its
// CR: "a\n", length 2.
TEST(ExpandLfToCrLf, ExpandsBareLfWhileBothBytesFit) {
  struct Row {
    const char* name;
    const char* src;
    int cap;
    const char* expected;  // null: nothing written
  };
  const Row rows[] = {
      {"room for the terminator only", "a\nb", 1, ""},
      {"room for all", "a\nb", 7, "a\r\nb"},
      {"no room for CR LF: LF alone", "a\nb", 3, "a\n"},
      {"existing CR LF stays", "a\r\nb\n", 16, "a\r\nb\r\n"},
      {"LF first", "\nx", 8, "\r\nx"},
      {"twice the length plus one always fits", "\n\n\n", 7, "\r\n\r\n\r\n"},
      {"cut without LF", "abcdef", 4, "abc"},
      {"no capacity", "a\nb", 0, nullptr},
      {"negative capacity", "a\nb", -1, nullptr},
      {"no source", nullptr, 8, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    char dst[16];
    // The fill shows that the rejected rows (cap 0, cap -1, null source) leave dst alone: its
    // first byte must still be '#'. No cap in the table may exceed these 16 bytes.
    std::memset(dst, '#', sizeof dst);
    const int n = ExpandLfToCrLf(r.src, dst, r.cap);
    if (r.expected) {
      EXPECT_STREQ(dst, r.expected);
      EXPECT_EQ(n, static_cast<int>(std::strlen(r.expected)));
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(dst[0], '#');
    }
  }
  EXPECT_EQ(ExpandLfToCrLf("a\n", nullptr, 8), 0);
}

TEST(AttachParentConsole, ActsOnlyWhileTheOutputHandleIsUnsaved) {
  ConsolePrintf(SYS_TEXT("%s"), SYS_TEXT(""));  // saves the output handle, writes nothing
  const SysHandle out = SavedOutputHandle();
  ASSERT_NE(out, kNoSysHandle);
  // Both calls must report success without replacing the handle saved above. The error handle,
  // which nothing here has used, must still be unsaved afterwards.
  EXPECT_TRUE(AttachParentConsole());
  EXPECT_TRUE(AttachParentConsole());
  EXPECT_EQ(SavedOutputHandle(), out);
  EXPECT_EQ(SavedErrorHandle(), kNoSysHandle);
}

}  // namespace
