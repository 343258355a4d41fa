// Linux path handling: lexical full paths and the tool's own pattern matching.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/dir_enum.h"
#include "app/driver.h"
#include "support/path.h"

namespace {

TEST(ResolveFullPath, FoldsDotsByTextAlone) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  struct Row {
    std::string arg, full;
    int file_part;  // -1: none
  };
  const Row rows[] = {
      {"/a/b/../c/./d", "/a/c/d", 5},
      {"/a//b/", "/a/b/", -1},           // a trailing separator names no file
      {"/../..", "/", -1},
      {"/", "/", -1},
      {"/a/b/*", "/a/b/*", 5},
      {"x", here + "/x", static_cast<int>(here.size()) + 1},
      {"./x/..", here, static_cast<int>(here.rfind('/')) + 1},
  };
  for (const Row& r : rows) {
    char out[kPathBufUnits];
    int file_part = 0, error = 0;
    ASSERT_GT(ResolveFullPath(r.arg.c_str(), out, kPathMax, &file_part, &error), 0) << r.arg;
    EXPECT_EQ(std::string(out), r.full) << r.arg;
    EXPECT_EQ(file_part, r.file_part) << r.arg;
  }
  char out[16];
  int error = 0;
  EXPECT_EQ(ResolveFullPath("", out, 16, nullptr, &error), 0);
  EXPECT_EQ(error, 2);
  EXPECT_EQ(ResolveFullPath("/a/very/long/path", out, 16, nullptr, &error), 0);
  EXPECT_EQ(error, 36);  // too long for the buffer: refused, not cut
}

TEST(MatchPattern, StarAndQuestionMarkOnly) {
  struct Row {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Row rows[] = {
      {"*", "anything", true},     {"*", ".hidden", true},     {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.bak", false}, {"*.txt", "A.TXT", false}, {"a?c", "abc", true},
      {"a?c", "ac", false},        {"a?c", "a\xc3\xbc" "c", true},  // ? is one character, not one byte
      {"*a*b", "xaxxb", true},     {"*a*b", "xaxxbx", false},  {"[ab]", "a", false},
      {"", "", true},              {"**", "", true},
  };
  for (const Row& r : rows) EXPECT_EQ(MatchPattern(r.pattern, r.name), r.match) << r.pattern << " " << r.name;
}

}  // namespace
