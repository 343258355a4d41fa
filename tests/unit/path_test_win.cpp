// Windows path helpers: long-path prefixes and copies that never end in half a surrogate pair.
#include <gtest/gtest.h>

#include <string>

#include "support/path.h"

namespace {

TEST(MakeLongPath, PrefixesDrivesAndNetworkPaths) {
  struct Row {
    const wchar_t* in;
    const wchar_t* out;
    int offset;
  };
  const Row rows[] = {
      {L"C:\\dir", L"\\\\?\\C:\\dir", 4},
      {L"\\\\server\\share\\dir", L"\\\\?\\UNC\\server\\share\\dir", 7},
      {L"\\\\?\\C:\\already", L"\\\\?\\C:\\already", 0},
  };
  for (const Row& r : rows) {
    std::wstring buf(kPathBufUnits, L'\0');
    CopyPath(&buf[0], r.in);
    EXPECT_EQ(MakeLongPath(buf.c_str(), &buf[0]), r.offset) << r.in;  // in place
    EXPECT_EQ(std::wstring(buf.c_str()), r.out);
  }
  // Shown from the offset, a network path keeps one leading backslash.
  std::wstring buf(kPathBufUnits, L'\0');
  const int off = MakeLongPath(L"\\\\srv\\s", &buf[0]);
  EXPECT_EQ(std::wstring(buf.c_str() + off), L"\\srv\\s");
}

TEST(MakeLongPath, StaysWithinThePathBuffer) {
  const std::wstring longest(kPathMax + 100, L'a');
  std::wstring buf(kPathBufUnits, L'\0');
  EXPECT_EQ(MakeLongPath(longest.c_str(), &buf[0]), 4);
  EXPECT_EQ(std::wstring(buf.c_str()).size(), static_cast<size_t>(kPathMax - 1));
}

TEST(SurrogateCopies, DropAFinalHighSurrogateOnly) {
  const wchar_t high_last[] = {L'a', 0xD83D, 0};
  const wchar_t pair_last[] = {L'a', 0xD83D, 0xDE00, 0};
  wchar_t buf[8];
  EXPECT_EQ(CopyPath(buf, high_last), 1);
  EXPECT_EQ(CopyPath(buf, pair_last), 3);
  EXPECT_EQ(std::wstring(DupPath(high_last).get()), L"a");
  EXPECT_EQ(std::wstring(DupPath(pair_last).get()), std::wstring(pair_last));
  EXPECT_TRUE(IsHighSurrogate(static_cast<wchar_t>(0xDBFF)));
  EXPECT_FALSE(IsHighSurrogate(static_cast<wchar_t>(0xDC00)));
  EXPECT_FALSE(IsHighSurrogate(static_cast<wchar_t>(0xD7FF)));
}

}  // namespace
