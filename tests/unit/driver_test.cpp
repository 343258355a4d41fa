// The option table, the copyright cut and the path helpers, as pure functions.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/driver.h"
#include "support/globals.h"
#include "support/path.h"

namespace {

using SysString = std::basic_string<SysChar>;

struct ParseRow {
  std::vector<const SysChar*> args;  // after the program name
  ParseResult result;
  HashType algorithm;
  int first_path;
  bool recursive, stop_on_error, verbose;
};

TEST(ParseOptions, FollowsTheTableInOrder) {
  const HashType X3 = HashType::XXH3;
  const ParseRow rows[] = {
      {{SYS_TEXT("f")}, ParseResult::kRun, X3, 1, false, true, false},
      {{SYS_TEXT("--recur")}, ParseResult::kUsage, X3, 0, true, true, false},       // no path
      {{SYS_TEXT("--md5"), SYS_TEXT("--")}, ParseResult::kUsage, HashType::MD5, 0, false, true, false},
      {{SYS_TEXT("--recursive"), SYS_TEXT("f")}, ParseResult::kRun, X3, 2, true, true, false},
      {{SYS_TEXT("--recurXYZ"), SYS_TEXT("f")}, ParseResult::kRun, X3, 2, true, true, false},
      {{SYS_TEXT("--rec"), SYS_TEXT("f")}, ParseResult::kUsage, X3, 0, false, true, false},
      {{SYS_TEXT("--non_stop"), SYS_TEXT("f")}, ParseResult::kRun, X3, 2, false, false, false},
      {{SYS_TEXT("--non_stopX"), SYS_TEXT("f")}, ParseResult::kUsage, X3, 0, false, true, false},
      {{SYS_TEXT("--verbX"), SYS_TEXT("f")}, ParseResult::kRun, X3, 2, false, true, true},
      {{SYS_TEXT("--verX"), SYS_TEXT("f")}, ParseResult::kVersion, X3, 0, false, true, false},
      {{SYS_TEXT("--md5"), SYS_TEXT("--ver"), SYS_TEXT("--bogus")}, ParseResult::kVersion, HashType::MD5, 0, false, true, false},
      {{SYS_TEXT("--selfie"), SYS_TEXT("f")}, ParseResult::kBuildInfo, X3, 0, false, true, false},
      {{SYS_TEXT("--sha1"), SYS_TEXT("--md5"), SYS_TEXT("f")}, ParseResult::kRun, HashType::MD5, 3, false, true, false},
      {{SYS_TEXT("--xxh"), SYS_TEXT("f")}, ParseResult::kRun, HashType::XXHASH, 2, false, true, false},
      {{SYS_TEXT("--sha512"), SYS_TEXT("--sha256"), SYS_TEXT("f")}, ParseResult::kRun, HashType::SHA256, 3, false, true, false},
      {{SYS_TEXT("--MD5"), SYS_TEXT("f")}, ParseResult::kUsage, X3, 0, false, true, false},
      {{SYS_TEXT("--md5x"), SYS_TEXT("f")}, ParseResult::kUsage, X3, 0, false, true, false},
      {{SYS_TEXT("-md5"), SYS_TEXT("f")}, ParseResult::kUsage, X3, 0, false, true, false},
      {{SYS_TEXT("-"), SYS_TEXT("f")}, ParseResult::kUsage, X3, 0, false, true, false},
      {{SYS_TEXT("--"), SYS_TEXT("-file-")}, ParseResult::kRun, X3, 2, false, true, false},
      {{SYS_TEXT("f"), SYS_TEXT("--md5")}, ParseResult::kRun, X3, 1, false, true, false},  // options end
  };
  for (const ParseRow& r : rows) {
    std::vector<const SysChar*> argv{SYS_TEXT("vorsum")};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    stop_on_error = true;
    recursive = verbose = false;
    RunSettings s;
    const ParseResult got = ParseOptions(static_cast<int>(argv.size()), argv.data(), &s);
    const SysString what = r.args.empty() ? SysString() : SysString(r.args[0]);
    EXPECT_EQ(got, r.result) << "row starting " << std::string(what.begin(), what.end());
    if (got != ParseResult::kRun && got != r.result) continue;
    EXPECT_EQ(s.algorithm, r.algorithm) << std::string(what.begin(), what.end());
    if (got == ParseResult::kRun) {
      EXPECT_EQ(s.first_path, r.first_path);
    }
    EXPECT_EQ(recursive, r.recursive);
    EXPECT_EQ(stop_on_error, r.stop_on_error);
    EXPECT_EQ(verbose, r.verbose);
  }
  stop_on_error = true;
  recursive = verbose = false;
}

TEST(ParseOptions, CountsReadAsTheStandardUnsignedConversion) {
  struct Row {
    const SysChar* arg;
    ParseResult result;
    uint64_t io_unit_kib, ovl;
  };
  const uint64_t kMax = ULONG_MAX;  // what the conversion gives for a negative or too large value
  const Row rows[] = {
      {SYS_TEXT("--io_unit=64"), ParseResult::kRun, 64, 0},
      {SYS_TEXT("--io_unit=128kb"), ParseResult::kRun, 128, 0},  // the first non-digit ends it
      {SYS_TEXT("--io_unit=0"), ParseResult::kUsage, 0, 0},
      {SYS_TEXT("--io_unit=abc"), ParseResult::kUsage, 0, 0},
      {SYS_TEXT("--io_unit=99999999999999999999999"), ParseResult::kRun, kMax, 0},  // caught later, not wrapped
      {SYS_TEXT("--io_unit= \t\n\v\f\r64"), ParseResult::kRun, 64, 0},  // white space of any kind
      {SYS_TEXT("--io_unit=+64"), ParseResult::kRun, 64, 0},
      {SYS_TEXT("--io_unit=-1"), ParseResult::kRun, kMax, 0},  // refused by the read settings
      {SYS_TEXT("--io_unit=-0"), ParseResult::kUsage, 0, 0},
      {SYS_TEXT("--io_unit=- 1"), ParseResult::kUsage, 0, 0},  // no digits right after the sign
      {SYS_TEXT("--io_unit=64 "), ParseResult::kRun, 64, 0},
      {SYS_TEXT("--ovl=16k"), ParseResult::kRun, 0, 16},
      {SYS_TEXT("--ovl=x"), ParseResult::kUsage, 0, 0},
      {SYS_TEXT("--ovl=-1"), ParseResult::kRun, 0, kMax},
      {SYS_TEXT("--ovl=\t+2"), ParseResult::kRun, 0, 2},
  };
  for (const Row& r : rows) {
    const SysString arg(r.arg);
    SCOPED_TRACE(std::string(arg.begin(), arg.end()));
    const SysChar* argv[] = {SYS_TEXT("vorsum"), r.arg, SYS_TEXT("f")};
    RunSettings s;
    EXPECT_EQ(ParseOptions(3, argv, &s), r.result);
    if (r.result == ParseResult::kRun) {
      EXPECT_EQ(s.io_unit_kib, r.io_unit_kib);
      EXPECT_EQ(s.ovl, r.ovl);
    }
  }
}

TEST(CutCopyrightLine, FromTheFirstCToTheFirstTab) {
  struct Row {
    const char* stamp;
    const char* line;
  };
  const Row rows[] = {
      {"@(#)Copyright (C) 2026 X\ttag ver5.3.0", "Copyright (C) 2026 X"},
      {"@(#)no tab here, Copyright", ""},
      {"@(#)\ttab before C", ""},
      {"no c at all\t", ""},
  };
  for (const Row& r : rows) {
    char out[128];
    CutCopyrightLine(r.stamp, out, sizeof out);
    EXPECT_STREQ(out, r.line) << r.stamp;
  }
  char small[8];
  CutCopyrightLine("@(#)Copyright\t", small, sizeof small);
  EXPECT_STREQ(small, "Copyrig");
}

TEST(PathHelpers, BoundedCopiesAndJoins) {
  SysChar buf[16];
  EXPECT_EQ(CopyBounded(buf, SYS_TEXT("abcdef"), 4), 3);
  EXPECT_EQ(SysString(buf), SYS_TEXT("abc"));
  buf[0] = 'z';
  EXPECT_EQ(CopyBounded(buf, SYS_TEXT("abc"), 0), 0);
  EXPECT_EQ(buf[0], 'z');  // nothing written
  EXPECT_EQ(CopyPath(buf, SYS_TEXT("")), 0);
  EXPECT_EQ(buf[0], 0);

  const SysChar sep[] = {kPathSep, 0};
  const SysString dir = SysString(SYS_TEXT("top")) + sep;
  SysChar path[64];
  CopyPath(path, dir.c_str());
  EXPECT_EQ(JoinPath(path, nullptr, SYS_TEXT("*")), 5);  // no doubled separator
  EXPECT_EQ(SysString(path), dir + SYS_TEXT("*"));
  EXPECT_EQ(JoinPath(path, SYS_TEXT("top"), SYS_TEXT("*")), 5);
  EXPECT_EQ(SysString(path), dir + SYS_TEXT("*"));
  EXPECT_EQ(JoinPath(path, SYS_TEXT(""), SYS_TEXT("x")), 1);  // nothing to separate
}

}  // namespace
