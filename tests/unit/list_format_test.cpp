// The list forms: result lines, escaping, list parsing, and the check options of the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/driver.h"
#include "app/format/list_format.h"
#include "app/lists/check.h"
#include "run_fixture.h"
#include "support/path.h"
#include "test_files.h"

namespace {

// Covers the text forms of hash lists in both directions: result lines are formatted, list lines
// are parsed back, and whole lists are checked against real files in a temporary directory. The
// tests are mostly tables, where each row goes through one call and its fields are compared only
// as far as the expected kind of line gives them a meaning. ParseListLine judges one line at a
// time, and what one line fixes for later ones travels in the PlainForm the caller passes along.
// The CheckList tests join the parts: they write a list, run it through the hashers, and compare
// printed verdicts and counts. S and N copy character by character between narrow and system
// strings, so the texts they convert have to stay ASCII.
SysString S(const std::string& ascii) { return SysString(ascii.begin(), ascii.end()); }
std::string N(const SysString& s) { return std::string(s.begin(), s.end()); }

// Only the length and the digits matter to the formatting and parsing tests, since no file is
// hashed there. 32 digits fit both XXH3 and MD5, so a plain line with this digest depends on the
// algorithm option.
const std::string kMd5 = "d41d8cd98f00b204e9800998ecf8427e";
// 16 digits fit XXHASH alone, so this digest tells its type without an option.
const std::string kXxh64 = "ef46db3751d8e999";

TEST(ListFormat, ResultLinesInEachForm) {
  struct Row {
    OutputFormat format;
    HashType type;
    std::string hex, name, want;
  };
  // Each backslash is doubled by C++ too: "\\" + kMd5 + "  a\\\\b\n" is one leading mark, the
  // digest, two blanks, then a, two backslashes, b and the line end. The mark tells a reader to
  // undo the escapes in the name, so it appears only on lines whose name was changed.
  const Row rows[] = {
      {OutputFormat::kVorsum, HashType::MD5, kMd5, "a b", "  md5 <" + kMd5 + ">: a b\n"},
      {OutputFormat::kVorsum, HashType::MD5, kMd5, "a\\b", "  md5 <" + kMd5 + ">: a\\b\n"},  // never escaped
      {OutputFormat::kGnu, HashType::MD5, kMd5, "d/a b", kMd5 + "  d/a b\n"},
      {OutputFormat::kGnu, HashType::MD5, kMd5, "-x", kMd5 + "  -x\n"},
      {OutputFormat::kGnu, HashType::MD5, kMd5, "a\\b", "\\" + kMd5 + "  a\\\\b\n"},
      {OutputFormat::kGnu, HashType::MD5, kMd5, "n\nl\r", "\\" + kMd5 + "  n\\nl\\r\n"},
      {OutputFormat::kBsd, HashType::MD5, kMd5, "p(q) = r", "MD5 (p(q) = r) = " + kMd5 + "\n"},
      {OutputFormat::kBsd, HashType::XXHASH, kXxh64, "n\nl", "\\XXH64 (n\\nl) = " + kXxh64 + "\n"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(N(FormatResultLine(r.format, r.type, S(r.hex).c_str(), S(r.name))), r.want) << r.want;
  // Paired with tags by position, so a new type needs an entry in both arrays and a higher loop
  // bound. The tag can differ from the enumerator: XXHASH is written XXH64 and XXH3 is written
  // XXH128.
  const HashType types[] = {HashType::MD5,    HashType::SHA1, HashType::SHA256,  HashType::SHA512,
                            HashType::XXHASH, HashType::XXH3, HashType::BLAKE2B, HashType::BLAKE3};
  const char* tags[] = {"MD5", "SHA1", "SHA256", "SHA512", "XXH64", "XXH128", "BLAKE2b", "BLAKE3"};
  for (int k = 0; k < 8; ++k) EXPECT_STREQ(BsdTag(types[k]), tags[k]);
}

TEST(ListFormat, ReadsEveryLineForm) {
  // 40 digits: wrong for a plain line read as MD5, right for a line tagged SHA1, and wrong again
  // under a SHA256 tag, which needs 64.
  const std::string sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  struct Row {
    std::string line;
    ListLineKind kind;
    HashType type;
    std::string name;
    bool in_header_dir;
  };
  const auto E = ListLineKind::kEntry, M = ListLineKind::kMalformed;
  const Row rows[] = {
      {"", ListLineKind::kSkip, HashType::NONE, "", false},
      {"  ", M, HashType::NONE, "", false},  // blanks alone are no empty line
      {"Total: 3files, 0.1MiB, 0.0sec, 0.0MiB/s", ListLineKind::kSkip, HashType::NONE, "", false},
      {"/tmp/x y/ :", ListLineKind::kHeader, HashType::NONE, "/tmp/x y/", false},
      {"- :", ListLineKind::kHeader, HashType::NONE, "", false},  // standard input's: no directory
      {"x- :", M, HashType::NONE, "", false},
      {"  md5 <" + kMd5 + ">: a b", E, HashType::MD5, "a b", true},
      {"  xxhash <" + kXxh64 + ">: -a", E, HashType::XXHASH, "-a", true},
      {"  md5 <" + kMd5 + "0>: a", M, HashType::NONE, "", false},  // digest length of another type
      {kMd5 + "  a b", E, HashType::MD5, "a b", false},             // the command line's type
      {kMd5 + " *bin", E, HashType::MD5, "bin", false},             // binary marker
      {"D41D8CD98F00B204E9800998ECF8427E  up", E, HashType::MD5, "up", false},
      {kMd5 + "  a\\b", E, HashType::MD5, "a\\b", false},           // not escaped: as it stands
      {"\\" + kMd5 + "  a\\\\b\\nc", E, HashType::MD5, "a\\b\nc", false},
      {"\\" + kMd5 + "  a\\x", M, HashType::NONE, "", false},        // unknown escape
      {kMd5 + " a", E, HashType::MD5, "a", false},                   // one space
      {sha1 + "  a", M, HashType::NONE, "", false},                  // not the command line's type
      {"SHA1 (p(q) = r) = " + sha1, E, HashType::SHA1, "p(q) = r", false},
      {"\\XXH64 (n\\nl) = " + kXxh64, E, HashType::XXHASH, "n\nl", false},
      {"XXH128 () = 00000000000000000000000000000000", E, HashType::XXH3, "", false},  // names no file
      {"SHA256 (a) = " + sha1, M, HashType::NONE, "", false},
      {"hello", M, HashType::NONE, "", false},
      {"Can't open \"x\" (2)", M, HashType::NONE, "", false},
  };
  for (const Row& r : rows) {
    // MD5 stands for the algorithm option, which governs lines without a tag and yields to the
    // type a line names itself. The separator is a fixed '/' rather than kPathSep, so the rows
    // hold on every system.
    const ListLine got = ParseListLine(r.line, HashType::MD5, '/');
    EXPECT_EQ(got.kind, r.kind) << r.line;
    // A wrong kind has already failed above, and comparing its fields would only add noise. For
    // malformed lines this table checks nothing beyond the kind.
    if (got.kind != r.kind || r.kind == M) continue;
    EXPECT_EQ(got.name, r.name) << r.line;
    // Headers and skipped lines stop here, as type and digest belong to entries.
    if (r.kind != E) continue;
    EXPECT_EQ(got.type, r.type) << r.line;
    EXPECT_EQ(got.in_header_dir, r.in_header_dir) << r.line;
    // Two digits per digest byte: MD5 has 16 bytes, so 32 digits. This also shows that neither the
    // escape mark nor the angle brackets end up in hex.
    EXPECT_EQ(got.hex.size(), static_cast<size_t>(2 * DigestSize(r.type))) << r.line;
    // The row with the upper-case digest has to come back in lower case, so digests can be
    // compared as plain text whatever case the list used.
    EXPECT_EQ(got.hex.find_first_of("ABCDEF"), std::string::npos) << r.line;
  }
}

// The lines the common checkers accept, read as they read them: blanks before the digest or tag,
// one space or a tab after the digest, the marker only when a name follows it, a tag line's name
// up to its last ")" with blanks or none around "=", "#" comments; and what they refuse.
TEST(ListFormat, ReadsWhatTheCommonCheckersRead) {
  // 64 digits to suit the SHA256 passed below, and already in lower case, so the parsed digest
  // must equal it unchanged.
  const std::string h(64, 'a');
  const auto E = ListLineKind::kEntry, M = ListLineKind::kMalformed, K = ListLineKind::kSkip;
  struct Row {
    std::string line;
    ListLineKind kind;
    std::string name;
  };
  // After the digest one blank or tab is the separator, and a following blank or '*' is the marker
  // if something is left for a name. So two blanks with nothing after them give the name " ",
  // while a single blank leaves no name at all and the line is malformed.
  const Row rows[] = {
      {h + " f", E, "f"},
      {h + "\tf", E, "f"},
      {h + "\t*f", E, "f"},
      {h + "\t\tf", E, "\tf"},     // a tab is no marker
      {h + "   f", E, " f"},        // separator, marker, then the name's own space
      {h + "  *f", E, "*f"},
      {h + " **f", E, "*f"},
      {h + " *", E, "*"},           // the marker only before a name
      {h + "  ", E, " "},
      {h + "  f ", E, "f "},        // trailing blanks belong to the name
      {h + "  f g", E, "f g"},
      {" " + h + "  f", E, "f"},
      {"\t " + h + "  f", E, "f"},
      {" \\" + h + "  a\\nb", E, "a\nb"},
      {h + " ", M, ""},             // no name
      {h + "\t", M, ""},
      {h, M, ""},
      {h + "*f", M, ""},
      {h + "0  f", M, ""},
      {"\\ " + h + "  f", M, ""},   // the escape mark comes right before the digest
      {"\\" + h + "  a\\tb", M, ""},
      {"SHA256 (f) = " + h, E, "f"},
      {"SHA256 (f)= " + h, E, "f"},
      {"SHA256 (f) =" + h, E, "f"},
      {"SHA256 (f)=" + h, E, "f"},
      {"SHA256(f)= " + h, E, "f"},
      {"SHA256(f)=" + h, E, "f"},
      {"SHA256 (f)\t=\t" + h, E, "f"},
      {"SHA256 (f)  =  " + h, E, "f"},
      {" \tSHA256 (f) = " + h, E, "f"},
      {"SHA256 (f) b) = " + h, E, "f) b"},  // up to the last ")"
      {"SHA256 ((f)) = " + h, E, "(f)"},
      {"\\SHA256 (a\\nb) = " + h, E, "a\nb"},
      {"SHA256  (f) = " + h, M, ""},
      {"SHA256\t(f) = " + h, M, ""},
      {"SHA256 (f) = " + h + " ", M, ""},
      {"SHA256 (f = " + h, M, ""},
      {"SHA256 (f) " + h, M, ""},
      {"sha256 (f) = " + h, M, ""},
      {"SHA2-256(f)= " + h, M, ""},
      {"#", K, ""},
      {"# " + h + "  f", K, ""},
      {" #x", M, ""},
      {"\t", M, ""},
      {"\r", M, ""},               // what is left of a line that ended in two CRs
  };
  for (const Row& r : rows) {
    const ListLine got = ParseListLine(r.line, HashType::SHA256, '/');
    EXPECT_EQ(got.kind, r.kind) << r.line;
    if (got.kind != E || r.kind != E) continue;
    EXPECT_EQ(got.name, r.name) << r.line;
    EXPECT_EQ(got.type, HashType::SHA256) << r.line;
    EXPECT_EQ(got.hex, h) << r.line;
  }
  // Without an algorithm option a tab ends the digest as a space does.
  EXPECT_EQ(ParseListLine(kXxh64 + "\tf", HashType::NONE, '/').type, HashType::XXHASH);
  // The tag decides although its 32 digits alone would read as XXH3, and the blank before the
  // parenthesis may be absent.
  EXPECT_EQ(ParseListLine("MD5(f)= " + kMd5, HashType::NONE, '/').type, HashType::MD5);
}

// A list's first line without a tag that reads fixes whether the others have a marker after their
// blank; tag lines and lines that do not read fix nothing.
TEST(ListFormat, AListsFirstPlainLineFixesHowTheOthersRead) {
  const std::string h(64, 'b');
  struct Row {
    std::string first, second;
    bool reads;
    std::string name;  // of the second
  };
  // After "  a", which has a marker, " b" is refused because b stands where the marker belongs.
  // After " a", which has none, "  b" reads with the second blank as part of its name, " b". A
  // first line of " *" has no marker either, as its '*' is the name. The last three rows fix
  // nothing, so their second line is read on its own terms.
  const Row rows[] = {
      {h + "  a", h + " b", false, ""},     {h + "  a", h + "\tb", false, ""},
      {h + "  a", h + "   b", true, " b"},  {h + "  a", h + " *", false, ""},
      {h + " *a", h + " b", false, ""},     {h + "\t*a", h + "\t b", true, "b"},
      {h + " a", h + "  b", true, " b"},    {h + " a", h + " *b", true, "*b"},
      {h + "\ta", h + " b", true, "b"},     {h + " *", h + "  b", true, " b"},
      {"SHA256 (a) = " + h, h + " b", true, "b"},
      {h + "0 a", h + "  b", true, "b"},    {h + " ", h + "  b", true, "b"},
  };
  for (const Row& r : rows) {
    // One form belongs to one list. It starts unknown for each row, or the first line of one row
    // would decide how the next row reads.
    PlainForm form = PlainForm::kUnknown;
    // Called for what it leaves in form, so it has to come before the second line; its result is
    // not needed.
    ParseListLine(r.first, HashType::SHA256, '/', &form);
    const ListLine got = ParseListLine(r.second, HashType::SHA256, '/', &form);
    EXPECT_EQ(got.kind, r.reads ? ListLineKind::kEntry : ListLineKind::kMalformed) << r.first << " | " << r.second;
    // Compared for refused lines too, so a malformed line must come back with an empty name.
    EXPECT_EQ(got.name, r.name) << r.first << " | " << r.second;
  }
}

TEST(ListFormat, TheAlgorithmsOfEachLengthTheFirstByDefault) {
  // The order within a length matters: the first type is the one a plain line gets when no
  // algorithm is given, so 32 digits mean XXH3 before MD5 and 64 mean SHA256 before BLAKE3.
  const struct {
    size_t digits;
    int count;
    HashType first, second;
  } rows[] = {
      {16, 1, HashType::XXHASH, HashType::NONE},  {32, 2, HashType::XXH3, HashType::MD5},
      {40, 1, HashType::SHA1, HashType::NONE},    {64, 2, HashType::SHA256, HashType::BLAKE3},
      {128, 2, HashType::SHA512, HashType::BLAKE2B}, {0, 0, HashType::NONE, HashType::NONE},
      {48, 0, HashType::NONE, HashType::NONE},
  };
  for (const auto& r : rows) {
    // Preset to NONE so that a slot without a type compares equal to the NONE in the table instead
    // of holding an indeterminate value.
    HashType types[kMaxTypesOfLength] = {HashType::NONE, HashType::NONE};
    EXPECT_EQ(TypesOfLength(r.digits, types), r.count) << r.digits;
    EXPECT_EQ(types[0], r.first) << r.digits;
    EXPECT_EQ(types[1], r.second) << r.digits;
  }
}

TEST(ListFormat, WithoutAnAlgorithmTheDigestLengthTellsIt) {
  // A length that fits several algorithms reads as the first of them, marked for the caller to
  // choose (see plain_type_test.cpp).
  struct Row {
    std::string hex;
    HashType want;  // NONE: improperly formatted
    bool assumed;
  };
  // assumed is true just where the length fits two algorithms. The last row has the right count of
  // 32 characters, but its g is no hex digit, so length alone is not enough. The 128 upper-case
  // digits are accepted like lower-case ones.
  const Row rows[] = {
      {kXxh64, HashType::XXHASH, false},
      {kMd5, HashType::XXH3, true},
      {std::string(40, 'a'), HashType::SHA1, false},
      {std::string(64, 'b'), HashType::SHA256, true},
      {std::string(128, 'C'), HashType::SHA512, true},
      {std::string(48, 'a'), HashType::NONE, false},   // no algorithm has 48 digits
      {std::string(31, 'a') + "g", HashType::NONE, false},
  };
  // Each digest is tried plain and behind an escape mark, which must not count towards its length:
  // a mark and 32 digits still read as 32.
  for (const Row& r : rows)
    for (const std::string& lead : {std::string(), std::string("\\")}) {
      // The escaped variant ends in a backslash and an n as two characters, which the parser has
      // to turn into one line feed: "a\\nb" in the list becomes a name of three characters.
      const std::string line = lead + r.hex + "  a" + (lead.empty() ? "" : "\\nb");
      const ListLine got = ParseListLine(line, HashType::NONE, '/');
      EXPECT_EQ(got.kind, r.want == HashType::NONE ? ListLineKind::kMalformed : ListLineKind::kEntry) << line;
      if (r.want == HashType::NONE) continue;
      EXPECT_EQ(got.type, r.want) << line;
      EXPECT_EQ(got.assumed, r.assumed) << line;
      EXPECT_EQ(got.name, lead.empty() ? "a" : "a\nb") << line;
    }
  // An algorithm option wins over the length, and tagged lines name their own, BLAKE2b's tag with
  // its lower-case b as its own tools write it.
  EXPECT_EQ(ParseListLine(kXxh64 + "  a", HashType::MD5, '/').kind, ListLineKind::kMalformed);
  // 64 digits alone would give SHA256 marked as assumed. With BLAKE3 given, the type is certain
  // and the mark must be off.
  const ListLine given = ParseListLine(std::string(64, 'b') + "  a", HashType::BLAKE3, '/');
  EXPECT_EQ(given.type, HashType::BLAKE3);
  EXPECT_FALSE(given.assumed);
  // A tag has to match in its exact spelling and with its own digest length; a known tag with
  // another length is refused rather than reinterpreted by length.
  const struct {
    std::string line;
    HashType want;
  } tagged[] = {{"MD5 (a) = " + kMd5, HashType::MD5},
                {"BLAKE2b (a) = " + std::string(128, 'c'), HashType::BLAKE2B},
                {"BLAKE3 (a) = " + std::string(64, 'c'), HashType::BLAKE3},
                {"BLAKE2b-256 (a) = " + std::string(64, 'c'), HashType::NONE},  // another length than ours
                {"BLAKE2B (a) = " + std::string(128, 'c'), HashType::NONE},
                {"BLAKE3 (a) = " + std::string(128, 'c'), HashType::NONE}};
  for (const auto& t : tagged) {
    const ListLine got = ParseListLine(t.line, HashType::NONE, '/');
    EXPECT_EQ(got.kind, t.want == HashType::NONE ? ListLineKind::kMalformed : ListLineKind::kEntry) << t.line;
    // Checked for refused lines as well: a malformed line must report NONE, not the type its tag
    // resembles.
    EXPECT_EQ(got.type, t.want) << t.line;
    // The MD5 row has 32 digits, which would be ambiguous without the tag; a tag leaves nothing to
    // assume.
    EXPECT_FALSE(got.assumed) << t.line;
  }
}

// Unlike a GNU result line, a lone backslash does not trigger escaping here. Once a line end does,
// backslashes are doubled too, so that a real backslash followed by n stays distinct from an
// escaped line feed.
TEST(ListFormat, CheckNamesEscapedOnlyWithALineEnd) {
  EXPECT_EQ(N(ShownCheckName(S("a\\b"))), "a\\b");
  EXPECT_EQ(N(ShownCheckName(S("a\\b\nc"))), "\\a\\\\b\\nc");
}

TEST(ListFormat, SummaryInSingularAndPlural) {
  CheckCounts c;
  // New counts must start at zero, and a check with nothing to warn about gives no text at all,
  // not even a line end.
  EXPECT_EQ(N(CheckSummary(c)), "");
  // The two sets of counts swap singular and plural for each warning, so both wordings of all
  // three are covered. The output order is malformed, unreadable, failed, whatever order the
  // fields are set in.
  c.failed = 1;
  c.unreadable = 2;
  c.malformed = 1;
  EXPECT_EQ(N(CheckSummary(c)),
            "WARNING: 1 line is improperly formatted\nWARNING: 2 listed files could not be read\n"
            "WARNING: 1 computed checksum did NOT match\n");
  c = CheckCounts();
  c.failed = 3;
  c.unreadable = 1;
  c.malformed = 2;
  EXPECT_EQ(N(CheckSummary(c)),
            "WARNING: 2 lines are improperly formatted\nWARNING: 1 listed file could not be read\n"
            "WARNING: 3 computed checksums did NOT match\n");
}

TEST(ListFormat, GivenPrefixKeepsTheArgumentAsTyped) {
  struct Row {
    std::string arg;
    bool dir;
    std::string want;
  };
  const Row rows[] = {
      {"a.txt", false, ""},  {"d/a.txt", false, "d/"}, {"/abs/d/*.txt", false, "/abs/d/"},
      {"d", true, "d/"},     {"d/", true, "d/"},       {".", true, "./"},
  };
#ifdef _WIN32
  // No separator may be added after a bare drive: "C:" means the current directory on that drive,
  // while "C:\\" would mean its root.
  EXPECT_EQ(GivenPrefix(L"C:", true), L"C:");
  EXPECT_EQ(GivenPrefix(L"C:a.txt", false), L"C:");
  EXPECT_EQ(GivenPrefix(L"d\\e\\a.txt", false), L"d\\e\\");
#endif
  for (const Row& r : rows) {
    SysString want = S(r.want);
    // The table writes the added separator as '/'. Where the argument did not end in one, the last
    // character is replaced by kPathSep, so "d" expects "d\\" on Windows, while a typed "d/" keeps
    // its slash.
    if (r.dir && r.arg.back() != '/') want.back() = kPathSep;  // the system's own separator is added
    EXPECT_EQ(GivenPrefix(S(r.arg).c_str(), r.dir), want) << r.arg;
  }
}

TEST(ParseOptions, CheckAndListOptions) {
  struct Row {
    std::vector<const SysChar*> args;
    ParseResult result;
    bool check;
    OutputFormat format;
    bool nul = false;  // the list of names ends them in NUL bytes
  };
  const auto V = OutputFormat::kVorsum;
  // The check, format and nul columns count only in kRun rows. Repeating --files-from is allowed,
  // but mixing it with --files0-from is refused in either order, even with a path given.
  const Row rows[] = {
      {{SYS_TEXT("--check"), SYS_TEXT("l")}, ParseResult::kRun, true, V},
      {{SYS_TEXT("--check"), SYS_TEXT("--quiet"), SYS_TEXT("--status"), SYS_TEXT("--strict"),
        SYS_TEXT("--ignore-missing"), SYS_TEXT("l")}, ParseResult::kRun, true, V},
      {{SYS_TEXT("--quiet"), SYS_TEXT("f")}, ParseResult::kUsage, false, V},  // modifiers need a check
      {{SYS_TEXT("--status"), SYS_TEXT("f")}, ParseResult::kUsage, false, V},
      {{SYS_TEXT("--strict"), SYS_TEXT("f")}, ParseResult::kUsage, false, V},
      {{SYS_TEXT("--ignore-missing"), SYS_TEXT("f")}, ParseResult::kUsage, false, V},
      {{SYS_TEXT("--format=gnu"), SYS_TEXT("f")}, ParseResult::kRun, false, OutputFormat::kGnu},
      {{SYS_TEXT("--format=bsd"), SYS_TEXT("f")}, ParseResult::kRun, false, OutputFormat::kBsd},
      {{SYS_TEXT("--format=vorsum"), SYS_TEXT("f")}, ParseResult::kRun, false, V},
      {{SYS_TEXT("--format=GNU"), SYS_TEXT("f")}, ParseResult::kUsage, false, V},
      {{SYS_TEXT("--format="), SYS_TEXT("f")}, ParseResult::kUsage, false, V},
      {{SYS_TEXT("--check"), SYS_TEXT("--format=gnu"), SYS_TEXT("l")}, ParseResult::kUsage, true, V},
      {{SYS_TEXT("--files-from=F")}, ParseResult::kRun, false, V},  // no path needed then
      {{SYS_TEXT("--files-from=F"), SYS_TEXT("--")}, ParseResult::kRun, false, V},
      {{SYS_TEXT("--files-from=")}, ParseResult::kUsage, false, V},
      {{SYS_TEXT("--files0-from=F")}, ParseResult::kRun, false, V, true},
      {{SYS_TEXT("--files-from=F"), SYS_TEXT("--files-from=G")}, ParseResult::kRun, false, V},  // the last
      {{SYS_TEXT("--files0-from=")}, ParseResult::kUsage, false, V},
      {{SYS_TEXT("--files-from=F"), SYS_TEXT("--files0-from=G")}, ParseResult::kUsage, false, V},
      {{SYS_TEXT("--files0-from=F"), SYS_TEXT("--files-from=G"), SYS_TEXT("p")}, ParseResult::kUsage, false, V},
      {{SYS_TEXT("--check")}, ParseResult::kUsage, true, V},
      {{SYS_TEXT("--checkX"), SYS_TEXT("l")}, ParseResult::kUsage, false, V},
  };
  for (const Row& r : rows) {
    // The program name fills argv[0], so the row's own arguments start at index 1 as they do in
    // main. No null pointer follows the last one, so the count is what bounds the array.
    std::vector<const SysChar*> argv{SYS_TEXT("vorsum")};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    // Fresh for each row, so that no option set by an earlier row carries over.
    RunSettings s;
    const ParseResult got = ParseOptions(static_cast<int>(argv.size()), argv.data(), &s);
    const std::string what = N(r.args[0]);
    EXPECT_EQ(got, r.result) << what;
    // A refused command line is judged by its result alone, since parsing may have stopped with
    // some settings already stored.
    if (got != ParseResult::kRun) continue;
    EXPECT_EQ(s.check, r.check) << what;
    EXPECT_EQ(s.format, r.format) << what;
    EXPECT_EQ(s.files_from_nul, r.nul) << what;
  }
}

}  // namespace

namespace {

TEST(CheckList, VerdictsCountsAndModifiers) {
  TempDir dir;
  dir.Write("ok", {'a', 'b', 'c'});
  const std::string md5_abc = "900150983cd24fb0d6963f7d28e17f72";
  // Joining an empty name adds the trailing separator. The directory is needed in two forms: UTF-8
  // for the bytes of the list, and the system's own string for comparing what is printed.
  const std::string base = (dir.path() / "").u8string();  // with its separator
  const SysString sys_base = (dir.path() / "").native();
  // The list opens with a UTF-8 byte order mark and its first line ends in CR LF; neither may
  // reach the digest or the name, or that entry would not be OK. The NUL is added as a
  // one-character string because text appended from a literal would end at it.
  const std::string list =
      "\xEF\xBB\xBF" + md5_abc + "  " + base + "ok\r\n" +                // OK
      "MD5 (" + base + "ok) = " + std::string(32, '0') + "\n" +          // FAILED
      md5_abc + " *" + base + "absent\n" +                               // missing
      "not a line\n\n" +                                                 // malformed, blank
      md5_abc + "  " + base + "ok" + std::string(1, '\0') + "x\n" +      // malformed: a NUL in it
      base + " :\n" +                                                  // a header
      "  md5 <" + md5_abc + ">: ok\n";                                   // under the header: OK
  const SysString list_path = dir.Write("list", std::vector<uint8_t>(list.begin(), list.end())).native();
  struct Row {
    bool ignore_missing, quiet, status;
    std::vector<SysString> printed;
    uint64_t failed, unreadable;
  };
  // The entry under the header is listed as plain "ok" but shown with the header's directory, so
  // the first and the last verdict are the same text.
  const SysString ok = sys_base + SYS_TEXT("ok: OK\n"), failed = sys_base + SYS_TEXT("ok: FAILED\n"),
                  missing = sys_base + SYS_TEXT("absent: FAILED open or read\n");
  // ignore_missing drops the absent file from the output and from the count, so unreadable falls
  // from 1 to 0. quiet and status only hide lines: the counts stay as in the first row.
  const Row rows[] = {
      {false, false, false, {ok, failed, missing, ok}, 1, 1},
      {true, false, false, {ok, failed, ok}, 1, 0},
      {false, true, false, {failed, missing}, 1, 1},
      {false, false, true, {}, 1, 1},
  };
  for (const Row& r : rows) {
    TestRun t;
    // Silences the hasher's own "Can't open" line, so an absent file shows up only as the verdict
    // that the check prints.
    t.hasher().set_report_failures(false);
    CheckOptions o;
    // Needed for the plain lines: their 32 digits would otherwise be read as XXH3 first. The
    // tagged line and the one under the header name their type themselves.
    o.gnu_type = HashType::MD5;
    o.ignore_missing = r.ignore_missing;
    o.quiet = r.quiet;
    o.status = r.status;
    CheckCounts c;
    Printed out;
    CheckList(t.run, t.hashers, list_path, o, &c);
    EXPECT_EQ(out.lines(), r.printed) << r.ignore_missing << r.quiet << r.status;
    EXPECT_EQ(c.failed, r.failed);
    EXPECT_EQ(c.unreadable, r.unreadable);
    // The two are "not a line" and the name with a NUL in it; the blank line and the header do not
    // count, and no modifier changes this.
    EXPECT_EQ(c.malformed, 2u);
    // Malformed lines do not fail a list as long as it also has lines that can be checked.
    EXPECT_FALSE(c.list_failed);
  }
}

}  // namespace

namespace {

// A list with no line to check says so alone; its lines are not counted as improperly formatted.
TEST(CheckList, NoProperLineIsSaidAloneNotCountedLineByLine) {
  TempDir dir;
  // Two bad lines: three blanks are not an empty line but a malformed one. Counted line by line
  // they would make 2.
  const std::string text = "not a line\n   \n";
  const SysString list = dir.Write("bad", std::vector<uint8_t>(text.begin(), text.end())).native();
  TestRun t;
  CheckOptions o;
  o.gnu_type = HashType::MD5;
  CheckCounts c;
  CheckList(t.run, t.hashers, list, o, &c);
  EXPECT_TRUE(c.list_failed);
  EXPECT_EQ(c.malformed, 0u);
}

TEST(CheckList, PatternsOfListsInNameOrder) {
  TempDir dir;
  // Created out of order, so the sorted result cannot come from the order of creation. Z is
  // expected before a because upper-case letters have lower codes: 0x5A against 0x61.
  for (const char* n : {"b.sha256", "a.sha256", "Z.sha256", "x.txt"}) dir.Write(n, {});
  // Its name matches "*.sha256", so only its being a directory keeps it out of the expansion.
  // Named without a pattern it is passed on unchanged, because such an argument is not looked up
  // at this stage.
  std::filesystem::create_directory(dir.path() / "c.sha256");  // a directory is no list
  const SysString base = (dir.path() / "").native();
  struct Row {
    SysString arg;
    bool ok;
    std::vector<SysString> lists;
  };
  const Row rows[] = {
      {base + SYS_TEXT("*.sha256"), true,
       {base + SYS_TEXT("Z.sha256"), base + SYS_TEXT("a.sha256"), base + SYS_TEXT("b.sha256")}},
      {base + SYS_TEXT("?.txt"), true, {base + SYS_TEXT("x.txt")}},
      {base + SYS_TEXT("*.md5"), false, {}},
      {base + SYS_TEXT("c.sha256"), true, {base + SYS_TEXT("c.sha256")}},  // no pattern: as it stands
      {SYS_TEXT("-"), true, {SYS_TEXT("-")}},
  };
  for (const Row& r : rows) {
    std::vector<SysString> lists;
    SysString failure;
    EXPECT_EQ(ExpandListPattern(r.arg, &lists, &failure), r.ok) << N(r.arg);
    EXPECT_EQ(lists, r.lists) << N(r.arg);
    // The message is set exactly when a pattern matches nothing, and it quotes the argument as
    // given; on success it must stay empty.
    EXPECT_EQ(failure, r.ok ? SysString() : SYS_TEXT("\"") + r.arg + SYS_TEXT("\" not found\n")) << N(r.arg);
  }
}

}  // namespace
