// Linux path handling: full paths ("." by the text, ".." as the kernel takes it), the tool's own
// pattern matching, names taken literally and the reason a listing failed.
#include <gtest/gtest.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/walk/dir_enum.h"
#include "app/walk/walk.h"
#include "run_fixture.h"
#include "support/error_text.h"
#include "support/globals.h"
#include "support/path.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

TEST(ResolveFullPath, FoldsDotsByTheTextAndKeepsLinks) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  struct Row {
    std::string arg, full;
    int file_part;  // -1: none
  };
  const Row rows[] = {
      {"/a/./c/./d", "/a/c/d", 5},
      {"/a//b/", "/a/b/", -1},           // a trailing separator names no file
      {"/../..", "/", -1},               // the root is its own parent
      {"/", "/", -1},
      {"/a/b/*", "/a/b/*", 5},
      {"x", here + "/x", static_cast<int>(here.size()) + 1},
      {".", here, static_cast<int>(here.rfind('/')) + 1},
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

TEST(ResolveFullPath, TakesDotDotAfterTheLinksBeforeItAndLeavesTheRestToTheSystemWhereItCannot) {
  TempDir t;
  const std::string root = fs::canonical(t.path()).string();
  fs::create_directories(root + "/here/dir");
  fs::create_directories(root + "/other/sub");
  fs::create_symlink("../other/sub", root + "/here/lnk");
  t.Write("here/a.txt", {1});
  struct Row {
    std::string arg, full;  // below root
    const char* file_part;  // the name the file part starts at; null: none
  };
  const Row rows[] = {
      {"/here/lnk/../a.txt", "/other/a.txt", "a.txt"},  // the link's parent, not here
      {"/here/lnk/..", "/other", "other"},
      {"/here/lnk/../", "/other/", nullptr},
      {"/here/lnk/./x", "/here/lnk/x", "x"},  // no "..": the link is kept
      {"/here/dir/./../a.txt", "/here/a.txt", "a.txt"},
      {"/here/lnk/../../here/lnk/../sub", "/other/sub", "sub"},
      // Before the ".." no directory: the system is to refuse the path as typed.
      {"/here/missing/../a.txt", "/here/missing/../a.txt", "a.txt"},
      {"/here/a.txt/../a.txt", "/here/a.txt/../a.txt", "a.txt"},
      {"/here/missing/./../lnk/../a.txt", "/here/missing/../lnk/../a.txt", "a.txt"},
      {"/here/a.txt/..", "/here/a.txt/..", ".."},
  };
  for (const Row& r : rows) {
    const std::string arg = root + r.arg, want = root + r.full;
    char out[kPathBufUnits];
    int file_part = 0, error = 0;
    ASSERT_GT(ResolveFullPath(arg.c_str(), out, kPathMax, &file_part, &error), 0) << r.arg;
    EXPECT_EQ(std::string(out), want) << r.arg;
    EXPECT_EQ(file_part, r.file_part ? static_cast<int>(want.rfind('/')) + 1 : -1) << r.arg;
    if (r.file_part && file_part > 0) {
      EXPECT_EQ(std::string(out + file_part), r.file_part) << r.arg;
    }
  }
}

// The names of a listing, sorted, or "-" and the reason when it could not be opened.
std::vector<std::string> Listed(const std::string& dir, const std::string& pattern, bool literal) {
  std::string path = dir + "/" + pattern;
  path.resize(kPathBufUnits, 0);
  TDirEnum e;
  if (!e.Open(&path[0], static_cast<int>(dir.size()) + 1, literal)) return {"-", std::to_string(e.error())};
  std::vector<std::string> names;
  DirEntry entry;
  while (e.Next(&entry))
    if (std::string(entry.name) != "." && std::string(entry.name) != "..") names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TDirEnum, ALiteralNameIsLookedUpAndAFailedListingSaysWhyUnlessNothingIsThere) {
  TempDir t;
  const std::string d = t.path().string();
  for (const char* name : {"*", "a?b", "axb", "ayb", "f"}) t.Write(name, {1});
  fs::create_symlink("loop", t.path() / "loop");
  using V = std::vector<std::string>;
  const std::string kLoop = std::to_string(ELOOP);
  struct Row {
    std::string dir, pattern;
    bool literal;
    V want;
  };
  const Row rows[] = {
      {d, "*", true, {"*"}},
      {d, "a?b", true, {"a?b"}},
      {d, "a?b", false, {"a?b", "axb", "ayb"}},
      {d, "*", false, {"*", "a?b", "axb", "ayb", "f", "loop"}},  // a link that leads nowhere fails at open
      {d, "a*", true, {"-", "0"}},
      {d, "none*", false, {"-", "0"}},          // nothing matches
      {d + "/missing", "*", false, {"-", "0"}},  // no such directory
      {d + "/f", "*", false, {"-", "0"}},        // a file, not a directory
      {d + "/loop", "*", false, {"-", kLoop}},
      {d, "loop", true, {"-", kLoop}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Listed(r.dir, r.pattern, r.literal), r.want) << r.dir << " " << r.pattern << " " << r.literal;
}

TEST(WalkPath, AListingRefusedForAReasonOtherThanAbsenceShowsTheSystemsCode) {
  TempDir t;
  const std::string d = t.path().string();
  fs::create_symlink("loop", t.path() / "loop");
  struct Row {
    std::string path;
    int dirlen;
    std::string line;
  };
  const Row rows[] = {
      {d + "/loop/*", static_cast<int>(d.size()) + 6,
       "Can't list \"" + d + "/loop/*\" (" + ErrorCodeText(ELOOP) + ")\n"},
      {d + "/missing/*", static_cast<int>(d.size()) + 9, "\"" + d + "/missing/*\" not found\n"},
  };
  TestRun run;
  for (const Row& r : rows) {
    std::string buf = r.path;
    buf.resize(kPathBufUnits, 0);
    Printed printed;
    run_failed = false;
    EXPECT_FALSE(WalkPath(run.out, &buf[0], r.dirlen, 0));
    EXPECT_TRUE(run_failed);
    EXPECT_EQ(printed.lines(), std::vector<std::string>{r.line});
  }
  run_failed = false;
}

// Collects what reaches standard error (descriptor 2) for as long as it lives.
class CapturedErr {
 public:
  CapturedErr() : file_(std::tmpfile()), saved_(dup(2)) { dup2(fileno(file_), 2); }
  ~CapturedErr() {
    dup2(saved_, 2);
    close(saved_);
    std::fclose(file_);
  }
  std::string Take() {
    std::string all;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) all += static_cast<char>(c);
    return all;
  }

 private:
  FILE* file_;
  int saved_;
};

TEST(WalkPath, TheListFormsNameAListingThatFailedAsTyped) {
  TempDir t;
  const std::string d = t.path().string();
  fs::create_symlink("loop", t.path() / "loop");
  struct Row {
    std::string path;  // as the walk gets it: the typed argument's full path and its pattern
    std::string typed_prefix;
    std::string line;
  };
  const Row rows[] = {
      {d + "/loop/*", "./loop/", "Can't list \"./loop\" (" + ErrorCodeText(ELOOP) + ")\n"},  // a directory
      {d + "/missing", "", "\"missing\" not found\n"},
      {d + "/loop/x*", "loop/", "Can't list \"loop/x*\" (" + ErrorCodeText(ELOOP) + ")\n"},  // a pattern
  };
  for (const Row& r : rows) {
    TestRun run;
    run.out.format = OutputFormat::kGnu;
    run.out.shown_prefix = std::make_shared<const std::string>(r.typed_prefix);
    run.out.shown_base = r.path.rfind('/') + 1;
    std::string buf = r.path;
    buf.resize(kPathBufUnits, 0);
    CapturedErr err;
    run_failed = false;
    EXPECT_FALSE(WalkPath(run.out, &buf[0], static_cast<int>(r.path.rfind('/') + 1), 0));
    run.run.Drain();
    EXPECT_EQ(err.Take(), r.line);
  }
  run_failed = false;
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
