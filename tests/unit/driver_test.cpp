// The option table, the copyright cut and the path helpers, as pure functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/read/file_hasher.h"
#include "run_fixture.h"
#include "support/globals.h"
#include "support/path.h"
#include "test_files.h"

namespace {


// One command line and what parsing it must leave behind. The outcome is spread over two places:
// algorithm and first_path are compared with the RunSettings that ParseOptions fills, the three
// flags with global variables.
struct ParseRow {
  std::vector<const SysChar*> args;  // after the program name
  ParseResult result;
  HashType algorithm;
  // Index into argv with the program name at 0, so 1 is the first argument. It is compared for
  // runs only; the 0 in other rows is a filler.
  int first_path;
  bool recursive, stop_on_error, verbose;
};

// The rows pin how words match. Some options are taken by their beginning: --recurXYZ counts as
// --recur, while --rec is too short. Others, such as --md5, must match whole. --verbX begins with
// both --verb and --ver and has to come out as verbose, so the order in which the two are tried
// matters. Parsing goes left to right: the last algorithm named wins, --ver ends it before --bogus
// is looked at, and --nope is refused before --help is reached.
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
      {{SYS_TEXT("-"), SYS_TEXT("f")}, ParseResult::kRun, X3, 1, false, true, false},  // standard input
      {{SYS_TEXT("--"), SYS_TEXT("-file-")}, ParseResult::kRun, X3, 2, false, true, false},
      {{SYS_TEXT("f"), SYS_TEXT("--md5")}, ParseResult::kRun, X3, 1, false, true, false},  // options end
      {{SYS_TEXT("--help")}, ParseResult::kHelp, X3, 0, false, true, false},  // no path needed
      {{SYS_TEXT("--md5"), SYS_TEXT("--help"), SYS_TEXT("f")}, ParseResult::kHelp, HashType::MD5, 0, false, true, false},
      {{SYS_TEXT("--nope"), SYS_TEXT("--help")}, ParseResult::kUsage, X3, 0, false, true, false},
      {{SYS_TEXT("--helpx"), SYS_TEXT("f")}, ParseResult::kUsage, X3, 0, false, true, false},
      {{SYS_TEXT("-h"), SYS_TEXT("f")}, ParseResult::kUsage, X3, 0, false, true, false},
      {{SYS_TEXT("f"), SYS_TEXT("--help")}, ParseResult::kRun, X3, 1, false, true, false},
  };
  for (const ParseRow& r : rows) {
    // The program name goes in front so that the indices match those of a real command line.
    std::vector<const SysChar*> argv{SYS_TEXT("vorsum")};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    // ParseOptions changes these globals, and a row's options would leak into the next row without
    // this reset. The values set here are what a row expects when it names none of the three
    // options.
    stop_on_error = true;
    recursive = verbose = false;
    RunSettings s;
    const ParseResult got = ParseOptions(static_cast<int>(argv.size()), argv.data(), &s);
    const SysString what = r.args.empty() ? SysString() : SysString(r.args[0]);
    EXPECT_EQ(got, r.result) << "row starting " << std::string(what.begin(), what.end());
    // Rows that end in help, version or a usage error go on to the checks below too, because
    // options taken before the stop stay in effect: --md5 --help still leaves MD5 selected.
    if (got != ParseResult::kRun && got != r.result) continue;
    EXPECT_EQ(s.algorithm, r.algorithm) << std::string(what.begin(), what.end());
    if (got == ParseResult::kRun) {
      EXPECT_EQ(s.first_path, r.first_path);
    }
    EXPECT_EQ(recursive, r.recursive);
    EXPECT_EQ(stop_on_error, r.stop_on_error);
    EXPECT_EQ(verbose, r.verbose);
  }
  // Later tests run in the same process and would otherwise start with the flags of the last row.
  stop_on_error = true;
  recursive = verbose = false;
}

// Each row must be refused with exactly this text, line end included. Where several words could be
// blamed the row fixes which one is: --strict --status without --check names --status alone.
TEST(ParseOptions, AUsageErrorNamesTheWordRefusedAndWhy) {
  struct Row {
    std::vector<const SysChar*> args;  // after the program name
    const SysChar* why;
  };
  const Row rows[] = {
      {{SYS_TEXT("--sha-256"), SYS_TEXT("f")}, SYS_TEXT("unknown option \"--sha-256\"\n")},
      {{SYS_TEXT("-x"), SYS_TEXT("f")}, SYS_TEXT("unknown option \"-x\"\n")},
      {{SYS_TEXT("--format=xml"), SYS_TEXT("f")}, SYS_TEXT("\"--format\" takes vorsum, gnu or bsd\n")},
      {{SYS_TEXT("--quiet"), SYS_TEXT("f")}, SYS_TEXT("--quiet is for --check\n")},
      {{SYS_TEXT("--strict"), SYS_TEXT("--status"), SYS_TEXT("f")}, SYS_TEXT("--status is for --check\n")},
      {{SYS_TEXT("--jobs"), SYS_TEXT("2"), SYS_TEXT("f")}, SYS_TEXT("--jobs takes its value after \"=\"\n")},
      {{SYS_TEXT("--ovl"), SYS_TEXT("f")}, SYS_TEXT("--ovl takes its value after \"=\"\n")},
      {{SYS_TEXT("--jobs=x"), SYS_TEXT("f")}, SYS_TEXT("--jobs takes 0 (one per processor) to 256 threads\n")},
      {{SYS_TEXT("--ovl=0"), SYS_TEXT("f")}, SYS_TEXT("--ovl takes 1 to 1024 reads in flight\n")},
      {{SYS_TEXT("--files-from=a"), SYS_TEXT("--files0-from=b")},
       SYS_TEXT("--files-from and --files0-from do not go together: one list of names per run\n")},
      {{SYS_TEXT("--files0-from="), SYS_TEXT("f")}, SYS_TEXT("\"--files0-from\" takes a file name\n")},
      {{SYS_TEXT("--check"), SYS_TEXT("--format=gnu"), SYS_TEXT("f")},
       SYS_TEXT("--format is not for --check: a check prints verdicts\n")},
      {{SYS_TEXT("--md5"), SYS_TEXT("--")}, SYS_TEXT("no path was given\n")},
  };
  for (const Row& r : rows) {
    std::vector<const SysChar*> argv{SYS_TEXT("vorsum")};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    // Fresh settings for each row, so a message left by an earlier row cannot satisfy this one.
    RunSettings s;
    const SysString what(r.args[0]);
    EXPECT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), &s), ParseResult::kUsage)
        << std::string(what.begin(), what.end());
    EXPECT_EQ(s.usage_error, SysString(r.why)) << std::string(what.begin(), what.end());
  }
  stop_on_error = true;
  recursive = verbose = false;
}

TEST(HelpText, IsTheUsageTextThenALineForEachFurtherOptionWithinEightyColumns) {
  const SysString usage = UsageText(), help = HelpText();
  ASSERT_EQ(help.compare(0, usage.size(), usage), 0);
  std::vector<SysString> lines;
  // Only the text after the usage part is split, so the width limit below is not applied to the
  // usage text itself. Each pass takes one line and steps over its line end; a text that ends in a
  // line end leaves at equal to the size and stops the loop.
  for (size_t at = usage.size(), end; at < help.size(); at = end + 1) {
    end = help.find('\n', at);
    // This has to stop the test: with end at npos, end + 1 wraps to 0 and the loop would start
    // again from the top of the text.
    ASSERT_NE(end, SysString::npos) << "the text ends in a line end";
    lines.push_back(help.substr(at, end - at));
  }
  for (const SysString& line : lines) EXPECT_LE(line.size(), 79u) << std::string(line.begin(), line.end());
  size_t n = 0;
  const OptionHelp* more = MoreOptions(&n);
  // With no options the loop below would check nothing and still pass.
  ASSERT_GT(n, 0u);
  // Each option starts a line of its own, set off from its effect, which the line ends with.
  for (size_t k = 0; k < n; ++k) {
    const SysString opt = more[k].option, effect = more[k].effect;
    // Indentation is skipped, and a blank line is ruled out before start is used as a position.
    // Requiring a space right after the option keeps a short name from matching the line of a
    // longer one that begins with it.
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const SysString& l) {
      const size_t start = l.find_first_not_of(' ');
      return start != SysString::npos && l.compare(start, opt.size(), opt) == 0 && l.size() > start + opt.size() &&
             l[start + opt.size()] == ' ';
    });
    ASSERT_NE(it, lines.end()) << std::string(opt.begin(), opt.end());
    EXPECT_GE(it->size(), effect.size());
    // The effect is compared with the tail of the line, which leaves the column where it starts
    // free to change.
    EXPECT_EQ(it->compare(it->size() - effect.size(), effect.size(), effect), 0);
  }
}

// The value is read as strtoul reads it: leading white space and a sign are accepted, and reading
// ends at the first character that is not a digit, so 128kb gives 128. A result of zero is a usage
// error, whether it was written as 0 or -0 or came from a text with no digits such as abc.
TEST(ParseOptions, CountsReadAsTheStandardUnsignedConversion) {
  struct Row {
    const SysChar* arg;
    ParseResult result;
    // Zero in a row that runs means the option was not given; in a usage row it is a filler.
    uint64_t io_unit_kib, ovl;
  };
  // The width of unsigned long differs by platform, 32 bits on Windows and 64 on 64-bit Linux, so
  // the limit is taken from the type and not written as a number. -1 is negated within that type
  // and gives the same maximum.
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
    // The path f is present so that a usage error can only come from the count, not from a missing
    // path.
    const SysChar* argv[] = {SYS_TEXT("vorsum"), r.arg, SYS_TEXT("f")};
    RunSettings s;
    EXPECT_EQ(ParseOptions(3, argv, &s), r.result);
    if (r.result == ParseResult::kRun) {
      EXPECT_EQ(s.io_unit_kib, r.io_unit_kib);
      EXPECT_EQ(s.ovl, r.ovl);
    }
  }
}

// The search is for a capital C, so the lower-case c in the last row does not start a line. A
// missing C, a missing tab, or a tab that comes before the C all give an empty string.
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
  // The bound counts the terminator and the result does not: a bound of 4 stores abc and a zero,
  // and returns 3.
  SysChar buf[16];
  EXPECT_EQ(CopyBounded(buf, SYS_TEXT("abcdef"), 4), 3);
  EXPECT_EQ(SysString(buf), SYS_TEXT("abc"));
  // A marker, so that even a lone terminator written under a bound of 0 would show.
  buf[0] = 'z';
  EXPECT_EQ(CopyBounded(buf, SYS_TEXT("abc"), 0), 0);
  EXPECT_EQ(buf[0], 'z');  // nothing written
  EXPECT_EQ(CopyPath(buf, SYS_TEXT("")), 0);
  EXPECT_EQ(buf[0], 0);

  // The separator as a string, so the expected paths hold on either platform.
  const SysChar sep[] = {kPathSep, 0};
  const SysString dir = SysString(SYS_TEXT("top")) + sep;
  SysChar path[64];
  CopyPath(path, dir.c_str());
  // A null directory means that path already holds it: top and its separator are 4 units, and the
  // star makes 5. The next call passes the directory without a separator and must add one,
  // reaching the same 5.
  EXPECT_EQ(JoinPath(path, nullptr, SYS_TEXT("*")), 5);  // no doubled separator
  EXPECT_EQ(SysString(path), dir + SYS_TEXT("*"));
  EXPECT_EQ(JoinPath(path, SYS_TEXT("top"), SYS_TEXT("*")), 5);
  EXPECT_EQ(SysString(path), dir + SYS_TEXT("*"));
  EXPECT_EQ(JoinPath(path, SYS_TEXT(""), SYS_TEXT("x")), 1);  // nothing to separate
}

}  // namespace

namespace {

// A path buffer with guard units after it, to show that nothing is written past its end.
class GuardedPathBuffer {
 public:
  // An overrun is noticed if it changes one of these units, which works because the mark differs
  // from what a path here would put there: the letter a, a separator, a star or the terminating
  // zero.
  static constexpr size_t kGuard = 64;
  static constexpr SysChar kMark = 0x5a;
  // The zero in front makes the buffer start as an empty string, while the rest keeps the mark.
  GuardedPathBuffer() : units_(kPathBufUnits + kGuard, kMark) { units_[0] = 0; }
  SysChar* get() { return units_.data(); }
  bool GuardIntact() const {
    for (size_t k = kPathBufUnits; k < units_.size(); ++k)
      if (units_[k] != kMark) return false;
    return true;
  }

 private:
  // Nothing resizes this after construction, so the pointer from get() stays good as long as the
  // object lives.
  std::vector<SysChar> units_;
};

// A full path of exactly len units, made of 200-unit names: in the drive form (C:\...) on
// Windows, from the root on Linux; or in the network form (\\server\share\...) on Windows.
SysString FullPathOfLength(size_t len, bool network) {
#ifdef _WIN32
  SysString p = network ? L"\\\\server\\share" : L"C:";
#else
  (void)network;
  SysString p;
#endif
  // Each pass adds a separator and then at most 200 letters, so from an empty start 402 units come
  // out as two full names. If a single unit is left, the separator takes it and the path ends in
  // one: 202 is one full name and a bare separator.
  while (p.size() < len) {
    p += kPathSep;
    p.append(std::min<size_t>(200, len - p.size()), SysChar('a'));
  }
  return p;
}

// The lengths sit on both sides of the limit. On Linux kSystemPathMax - 3 units plus separator,
// star and terminator come to exactly kSystemPathMax, so that path is searched and reported as not
// found; one unit more is reported as too long.
TEST(HashArgument, ADirectoryWhosePatternWouldNotFitIsTooLongAndNoWritePassesTheBuffers) {
  // The long-path form adds 4 units to a drive path and 6 to a network path (the prefix replaces
  // one backslash). A directory takes its separator, "*" and terminator within what the system
  // opens; the path buffers are one unit larger than that.
  struct Row {
    const char* name;
    size_t full_len;  // of the argument's full path
    bool network;
    // Both outcomes fail the run; this picks which of the two messages is expected.
    bool too_long;
  };
#ifdef _WIN32
  const Row rows[] = {
      {"longest drive path the buffer takes", kPathMax - 1 - 4, false, true},
      {"one unit too long for its pattern", kSystemPathMax - 2 - 4, false, true},
      {"the longest that takes its pattern", kSystemPathMax - 3 - 4, false, false},
      {"longest network path the buffer takes", kPathMax - 1 - 6, true, true},
      {"network, one unit too long for its pattern", kSystemPathMax - 2 - 6, true, true},
      {"network, the longest that takes its pattern", kSystemPathMax - 3 - 6, true, false},
  };
#else
  const Row rows[] = {
      {"longest path the buffer takes", kPathMax - 1, false, true},
      {"one byte too long for its pattern", kSystemPathMax - 2, false, true},
      {"the longest that takes its pattern", kSystemPathMax - 3, false, false},
  };
#endif
  TestRun t;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const SysString arg = FullPathOfLength(r.full_len, r.network);
    // The rows differ by single units, so a path of any other length would test the wrong side of
    // the limit.
    ASSERT_EQ(arg.size(), r.full_len);
    GuardedPathBuffer a, b;
    // Set again for every row: run_failed must be raised by this call and not left from the last
    // one, and the false result expected below depends on stopping at the first error.
    stop_on_error = true;
    run_failed = false;
    Printed printed;
    // The directory cannot exist at such a length here: the check is told it does.
    const bool go_on = HashArgument(t.out, arg.c_str(), a.get(), b.get(), [](const SysChar*) { return true; });
    EXPECT_TRUE(a.GuardIntact());
    EXPECT_TRUE(b.GuardIntact());
    EXPECT_FALSE(go_on);  // too long, or not found: either stops the default mode
    EXPECT_TRUE(run_failed);
    // Stops the test if nothing was printed, since the checks below read element 0.
    ASSERT_EQ(printed.lines().size(), 1u);
    // Shown without the long-path prefix: a network path with one leading backslash.
    const SysString shown = r.network ? arg.substr(1) : arg;
    if (r.too_long) {
      EXPECT_EQ(printed.lines()[0], SYS_TEXT("\"") + shown + SYS_TEXT("\" path too long\n"));
    } else {
      // The message shows the search pattern, not the bare argument, which proves that the
      // separator and star were really joined on.
      EXPECT_EQ(printed.lines()[0], SYS_TEXT("\"") + shown + kPathSep + SYS_TEXT("*\" not found\n"));
    }
  }
  // Clears the failure these rows caused on purpose, so that later tests do not inherit it.
  run_failed = false;
}

}  // namespace
