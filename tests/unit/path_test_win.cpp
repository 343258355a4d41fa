// Windows path helpers: long-path prefixes, copies that never end in half a surrogate pair, and
// names taken literally by the enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/walk/dir_enum.h"
#include "support/path.h"
#include "test_files.h"

namespace {

// These tests feed small tables of paths to the helpers and compare both the text written and the
// number returned. MakeLongPath returns where the shown form begins inside its result, so its
// tests read the buffer from the start and also from that offset. The enumeration test works on
// real files in a temporary directory, reading each listing to its end before comparing it.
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
  // The limit includes the prefix: its 4 units leave room for kPathMax - 5 of the letters.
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
  // High surrogates end at 0xDBFF; 0xDC00 is the first low one, and 0xD7FF lies just below the
  // range.
  EXPECT_TRUE(IsHighSurrogate(static_cast<wchar_t>(0xDBFF)));
  EXPECT_FALSE(IsHighSurrogate(static_cast<wchar_t>(0xDC00)));
  EXPECT_FALSE(IsHighSurrogate(static_cast<wchar_t>(0xD7FF)));
}

TEST(TDirEnum, ALiteralNameWithAWildcardOfTheSystemNamesNothing) {
  TempDir t;
  for (const char* name : {"axb", "a.b"}) t.Write(name, {1});
  const std::wstring dir = t.path().wstring() + L"\\";
  struct Row {
    const wchar_t* name;
    bool literal;
    std::vector<std::wstring> want;  // empty: not found
  };
  const Row rows[] = {
      {L"axb", true, {L"axb"}},
      {L"a?b", false, {L"a.b", L"axb"}},
      {L"a?b", true, {}},
      {L"*", true, {}},
      {L"a<b", true, {}},  // the DOS wildcards
      {L"a>b", true, {}},
      {L"a\"b", true, {}},
  };
  for (const Row& r : rows) {
    std::wstring path = dir + r.name;
    path.resize(kPathBufUnits, 0);
    TDirEnum e;
    std::vector<std::wstring> got;
    if (e.Open(&path[0], static_cast<int>(dir.size()), r.literal)) {
      DirEntry entry;
      while (e.Next(&entry)) got.push_back(entry.name);
    }
    // Enumeration order depends on the file system, so the names are sorted before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, r.want) << r.name << " " << r.literal;
    EXPECT_EQ(e.error(), 0) << r.name;  // the system's enumeration tells no reason apart
  }
}

}  // namespace
