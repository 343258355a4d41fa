// Tree records: their lines written and read, names as they compare, the scope of an audit's paths,
// the sorting of files into kinds with the pairing of moves, and a record replaced whole or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/format/list_format.h"
#include "app/format/record_line.h"
#include "app/lists/audit.h"
#include "app/lists/record.h"
#include "test_files.h"

namespace {

// Widens byte by byte, each char becoming one unit of SysString, so it is right for ASCII only. On
// Windows, where SysString is wide, a UTF-8 name of more than one byte per character would come
// out wrong.
SysString S(const std::string& ascii) { return SysString(ascii.begin(), ascii.end()); }
// The way back from S, again unit by unit: anything above one byte is cut, so the tests feed it
// ASCII text only.
std::string N(const SysString& s) { return std::string(s.begin(), s.end()); }

// Turns each pair of hex digits into one byte, so "d41d" gives the two bytes 0xd4 0x1d. The bound
// k + 1 leaves out an odd last digit, and empty text gives no bytes.
std::string Raw(const std::string& hex) {
  std::string raw;
  for (size_t k = 0; k + 1 < hex.size(); k += 2) raw.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  return raw;
}

// Both digests have 32 hex digits, 16 raw bytes, so length cannot tell one from the other. Only
// the algorithm's name in the line can.
const std::string kXxh3 = "99aa06d3014798d86001c324468d497f";
const std::string kMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// Binary mode keeps line ends as they are on disk. A file that can't be opened reads as empty
// text, so a comparison with expected text fails instead of throwing.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held, without translating line ends. The stream closes on return, so
// a Load that follows sees the whole text.
void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

TEST(RecordLine, WrittenAndReadBack) {
  struct Row {
    uint64_t size;
    int64_t mtime;
    std::vector<HashType> types;
    std::string hex;  // the digests one after another
    std::string name;
    std::string want;
  };
  // The name starts after exactly two spaces and runs to the end of the line, so " lead  space "
  // gives three spaces after the digest and keeps its own. The "big" row takes both numbers to
  // their limits, 2^64 - 1 and -2^63. A name holding a backslash, line feed or carriage return is
  // escaped, and a backslash in front of the whole line says so.
  const Row rows[] = {
      {6, 1734612345123456789, {HashType::XXH3}, kXxh3, "photos/a b.jpg",
       "6 1734612345123456789 xxh3:" + kXxh3 + "  photos/a b.jpg"},
      {0, 0, {HashType::XXH3, HashType::MD5}, kXxh3 + kMd5, "e", "0 0 xxh3:" + kXxh3 + " md5:" + kMd5 + "  e"},
      {1, -1500000000, {HashType::MD5}, kMd5, " lead  space ", "1 -1500000000 md5:" + kMd5 + "   lead  space "},
      {18446744073709551615u, INT64_MIN, {HashType::MD5}, kMd5, "big",
       "18446744073709551615 -9223372036854775808 md5:" + kMd5 + "  big"},
      {2, 5, {HashType::MD5}, kMd5, "a\\b\nc\rd", "\\2 5 md5:" + kMd5 + "  a\\\\b\\nc\\rd"},
  };
  for (const Row& r : rows) {
    // The digests go in as one run of raw bytes without separators, in the order of the types.
    // With XXH3 and MD5, bytes 0 to 15 belong to the first and 16 to 31 to the second.
    const SysString line = FormatRecordLine(r.size, r.mtime, r.types, Raw(r.hex), S(r.name));
    EXPECT_EQ(N(line), r.want);
    RecordFields f;
    ASSERT_TRUE(ParseRecordLine(N(line), &f)) << r.want;
    EXPECT_EQ(f.size, r.size);
    EXPECT_EQ(f.mtime_ns, r.mtime);
    EXPECT_EQ(f.types, r.types);
    EXPECT_EQ(f.digests, Raw(r.hex));
    EXPECT_EQ(f.name, r.name);
  }
}

TEST(RecordLine, AnythingElseIsNoRecordLine) {
  const std::string d = " md5:" + kMd5;
  const char* const lines[] = {
      "",
      "6 7  name",                                        // no digest
      "6 7 md5:  name",                                   // a digest without digits
      "-6 7 md5:x  name",                                 // a negative size
      "18446744073709551616 7 md5:  n",                   // a size past 64 bits
      "6 9223372036854775808 md5:  n",                    // a time past 64 bits
      "6 x md5:  n",
      "6  7 md5:  n",
  };
  // One result serves all the calls, and its fields are looked at only after a call that returned
  // true.
  RecordFields f;
  for (const char* l : lines) EXPECT_FALSE(ParseRecordLine(l, &f)) << l;
  // Here each line breaks one rule while the rest stays well formed. SHA-1 needs 40 hex digits and
  // gets 32; the row ending in "g" keeps the full 32 characters, so only the digit itself can be
  // refused.
  const std::string more[] = {
      "6 7" + d,                       // no name
      "6 7" + d + "  ",                // an empty name
      "6 7" + d + " name",             // one space: another digest would follow
      "6 7 sha1:" + kMd5 + "  name",   // a digest of another length
      "6 7 blake9:" + kMd5 + "  name", // an algorithm not known
      "6 7" + d.substr(0, d.size() - 1) + "g  name",
      "\\6 7" + d + "  a\\x",          // an escape not known in an escaped line
      "6 7 MD5:" + kMd5 + "  name",    // algorithm names are lower case
  };
  for (const std::string& l : more) EXPECT_FALSE(ParseRecordLine(l, &f)) << l;
  // The same name was refused above behind a leading backslash. That mark alone decides whether
  // backslashes in the name are read as escapes.
  ASSERT_TRUE(ParseRecordLine("6 7" + d + "  a\\x", &f));  // not escaped: the name as it stands
  EXPECT_EQ(f.name, "a\\x");
  // Hex digits are accepted in either case, unlike the algorithm's name, and give the same raw
  // bytes.
  ASSERT_TRUE(ParseRecordLine("6 7 md5:D41D8CD98F00B204E9800998ECF8427E  up", &f));
  EXPECT_EQ(f.digests, Raw(kMd5));
}

TEST(RecordLine, ACheckReadsTheDigestOfItsAlgorithm) {
  const std::string line = "6 7 xxh3:" + kXxh3 + " md5:" + kMd5 + "  d/a b";
  struct Row {
    HashType asked;
    ListLineKind kind;
    HashType type;
    std::string hex;
  };
  // A record line can carry several digests while a check uses one. Asking for NONE takes the
  // first written, asking for MD5 passes over the xxh3 one, and asking for an algorithm the line
  // lacks makes it malformed instead of falling back to another.
  const Row rows[] = {
      {HashType::NONE, ListLineKind::kEntry, HashType::XXH3, kXxh3},  // the first
      {HashType::MD5, ListLineKind::kEntry, HashType::MD5, kMd5},
      {HashType::SHA256, ListLineKind::kMalformed, HashType::NONE, ""},
  };
  for (const Row& r : rows) {
    const ListLine got = ParseListLine(line, r.asked, '/');
    EXPECT_EQ(got.kind, r.kind);
    EXPECT_EQ(got.type, r.type);
    EXPECT_EQ(got.hex, r.hex);
    if (r.kind == ListLineKind::kEntry) {
      EXPECT_EQ(got.name, "d/a b");
    }
  }
  // The header begins with "#", so a reader of plain lists skips it like a note, and a record can
  // be checked as a list.
  EXPECT_EQ(ParseListLine("# vorsum record 1 digests=md5 -- \"d\"", HashType::NONE, '/').kind, ListLineKind::kSkip);
}

TEST(RecordHeader, WrittenAndReadBack) {
  RecordHeader h;
  h.algorithms = {HashType::SHA256, HashType::XXH3};
  h.recursive = true;
  // Roots that could break the quoting: a trailing slash, a quote, a backslash, a line feed and an
  // empty one. Escaping the line feed keeps the header on a single line.
  h.roots = {"photos", "my docs/", "q\"uo\\te\nx", ""};
  const std::string line = FormatRecordHeader(h);
  // The digests stand in the order given, sha256 before xxh3, not sorted.
  EXPECT_EQ(line, "# vorsum record 1 digests=sha256,xxh3 --recur -- \"photos\" \"my docs/\" \"q\\\"uo\\\\te\\nx\" \"\"");
  RecordHeader back;
  std::string why;
  ASSERT_TRUE(ParseRecordHeader(line, &back, &why)) << why;
  EXPECT_EQ(back.algorithms, h.algorithms);
  EXPECT_TRUE(back.recursive);
  EXPECT_EQ(back.roots, h.roots);
  // back still holds recursive and four roots from the first parse, so this also shows that
  // parsing clears what the new header does not name. Nothing after "--" is valid and means no
  // roots.
  ASSERT_TRUE(ParseRecordHeader("# vorsum record 1 digests=md5 --", &back, &why)) << why;
  EXPECT_FALSE(back.recursive);
  EXPECT_TRUE(back.roots.empty());
}

TEST(RecordHeader, RefusesWhatItDoesNotKnow) {
  struct Row {
    std::string line, why;
  };
  // The wording depends on how far the header can be read. "digests=" with nothing after it is an
  // unknown digest with an empty name, while leaving the word out is "names no digest". The texts
  // lack the record's name, which Load puts in front.
  const Row rows[] = {
      {"", "is not a record: its first line is no record header"},
      {"6 7 md5:" + kMd5 + "  a", "is not a record: its first line is no record header"},
      {"# vorsum record 2 digests=md5 --", "is a record of a version this tool does not read (it reads version 1)"},
      {"# vorsum record 1 digests=md5 --deep --", "holds a word its header should not: \"--deep\""},
      {"# vorsum record 1 digests=md5,blake9 --", "names a digest this tool does not know: \"blake9\""},
      {"# vorsum record 1 digests=md5,md5 --", "names the digest md5 twice"},
      {"# vorsum record 1 digests= --", "names a digest this tool does not know: \"\""},
      {"# vorsum record 1 --recur --", "names no digest in its header"},
      {"# vorsum record 1 digests=md5 -- photos", "has a header that is cut short or holds a root that is not quoted"},
      {"# vorsum record 1 digests=md5 -- \"open", "has a header that is cut short or holds a root that is not quoted"},
      {"# vorsum record 1 digests=md5", "has a header that is cut short or holds a root that is not quoted"},
  };
  for (const Row& r : rows) {
    RecordHeader h;
    std::string why;
    EXPECT_FALSE(ParseRecordHeader(r.line, &h, &why)) << r.line;
    EXPECT_EQ(why, r.why) << r.line;
  }
}

TEST(RecordLine, TimesReadAsUtc) {
  struct Row {
    int64_t ns;
    std::string want;
  };
  // Times before 1970 must round down to the second: -1 ns is second -1 plus 999999999 ns, where
  // plain division would give second 0 and a negative rest. INT64_MIN likewise becomes second
  // -9223372037 plus 145224192 ns. The 2000 row falls on a leap day, as that century year is a
  // leap year.
  const Row rows[] = {
      {0, "1970-01-01T00:00:00.000000000Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {951782400123456789, "2000-02-29T00:00:00.123456789Z"},
      {1734612541000000000, "2024-12-19T12:49:01.000000000Z"},
      {INT64_MIN, "1677-09-21T00:12:43.145224192Z"},  // the earliest a record holds
  };
  for (const Row& r : rows) EXPECT_EQ(FormatRecordTime(r.ns), r.want) << r.ns;
}

TEST(RecordNames, CompareByTheirParts) {
  struct Row {
    std::string name, key;
  };
  const Row rows[] = {
      {"photos/a.jpg", "photos/a.jpg"},  {"./photos//a.jpg", "photos/a.jpg"}, {"photos/./a.jpg", "photos/a.jpg"},
      {"/abs/x", "/abs/x"},              {"//abs/x", "/abs/x"},               {".", ""},
      {"./", ""},                        {"../up/x", "../up/x"},              {"a b/ c", "a b/ c"},
  };
  // The expected key goes through FoldedName too, so one table serves systems that ignore case and
  // those that don't. Empty and "." parts vanish, while a leading slash, ".." and spaces inside a
  // part stay.
  for (const Row& r : rows) EXPECT_EQ(NameKey(S(r.name)), SysToUtf8(FoldedName(Utf8ToSys(r.key)))) << r.name;
#ifdef _WIN32
  // Here both slashes separate parts and case does not count, for letters beyond ASCII too.
  EXPECT_EQ(NameKey(L"Photos\\A.jpg"), NameKey(L"photos/a.JPG"));
  EXPECT_EQ(NameKey(L"d/\u00e9t\u00e9"), NameKey(L"D/\u00c9T\u00c9"));
#else
  EXPECT_NE(NameKey("Photos/a"), NameKey("photos/a"));
  EXPECT_EQ(NameKey("a\\b"), "a\\b");  // a name's own character here
#endif
}

TEST(AuditScope, CoversWhatAWalkOfItsPathsFinds) {
  struct Row {
    std::vector<std::string> paths;
    std::string name;
    bool covered;
  };
  // Paths match whole parts, so "photos" covers "photos/2019/a.jpg" but not "photos2/a.jpg". A
  // star stays within its part: "*.txt" takes "a.txt" and not "d/a.txt". No paths at all, like
  // ".", cover everything.
  const Row rows[] = {
      {{}, "anything/at/all", true},
      {{"."}, "x/y", true},
      {{"photos"}, "photos/2019/a.jpg", true},
      {{"./photos/"}, "photos/a.jpg", true},
      {{"photos"}, "photos", true},  // a file given as a path
      {{"photos"}, "photos2/a.jpg", false},
      {{"photos"}, "docs/a.txt", false},
      {{"docs", "photos/2019"}, "photos/2019/x", true},
      {{"docs", "photos/2019"}, "photos/2020/x", false},
      {{"logs/*.txt"}, "logs/a.txt", true},
      {{"logs/*.txt"}, "logs/a.log", false},
      {{"logs/*.txt"}, "logs/old.txt/inner", true},  // a folder the pattern matched is walked whole
      {{"logs/*.txt"}, "a.txt", false},
      {{"*.txt"}, "a.txt", true},
      {{"*.txt"}, "d/a.txt", false},
      {{"/"}, "/etc/x", true},
      {{"/etc"}, "/etcx", false},
  };
  for (const Row& r : rows) {
    std::vector<SysString> paths;
    for (const std::string& p : r.paths) paths.push_back(S(p));
    // Covers is given a name's key, not the name as typed, while the paths go in raw; "./photos/"
    // therefore has to be normalised by the scope itself.
    EXPECT_EQ(TAuditScope(paths).Covers(NameKey(S(r.name))), r.covered) << r.name;
  }
}

// A record of files given as name, size and digest (one XXH3-128 digest, as raw text padded).
struct Listed {
  std::string name;
  uint64_t size;
  std::string content;  // stands for the digest: equal contents, equal digests
};

// Pads to the 16 bytes of an XXH3-128 digest: "A" becomes A and fifteen dots. Contents longer than
// 16 would be cut, so keep them short and different within that length.
std::string DigestOf(const std::string& content) {
  std::string d = content;
  d.resize(16, '.');
  return d;
}

TEST(AuditSorter, SortsEachFileIntoOneKindAndPairsMovesOneToOne) {
  struct Row {
    const char* what;
    std::vector<Listed> recorded, found;
    std::vector<std::string> want;  // the lines, in order
    bool differs;
  };
  // A move needs equal size and digest, a non-empty file, and a recorded name that was not found.
  // In the x, y, z row x is still in its place, so only y is free to pair with z. In the last row
  // w has the content of mv, so its "moved" line stands where w came in the walk, and the two
  // entries left over follow in record order.
  const Row rows[] = {
      {"unchanged", {{"a", 1, "A"}}, {{"a", 1, "A"}}, {}, false},
      {"changed in place, same size", {{"a", 1, "A"}}, {{"a", 1, "B"}}, {"changed: a"}, true},
      {"new and missing", {{"a", 1, "A"}}, {{"b", 2, "B"}}, {"new: b", "missing: a"}, true},
      {"renamed", {{"a", 1, "A"}}, {{"b", 1, "A"}}, {"moved: a -> b"}, true},
      {"same digest, other size: no move", {{"a", 1, "A"}}, {{"b", 2, "A"}}, {"new: b", "missing: a"}, true},
      {"an empty file never moves", {{"e", 0, ""}}, {{"f", 0, ""}}, {"new: f", "missing: e"}, true},
      {"two of one content, one renamed", {{"x", 1, "S"}, {"y", 1, "S"}}, {{"x", 1, "S"}, {"z", 1, "S"}},
       {"moved: y -> z"}, true},
      {"one missing, two new of its content: the first in walk order pairs",
       {{"a", 1, "S"}}, {{"p", 1, "S"}, {"q", 1, "S"}}, {"moved: a -> p", "new: q"}, true},
      {"two missing, one new: the first in record order pairs",
       {{"a", 1, "S"}, {"b", 1, "S"}}, {{"q", 1, "S"}}, {"moved: a -> q", "missing: b"}, true},
      {"lines in walk order, missing ones after in record order",
       {{"m2", 1, "M"}, {"c", 1, "C"}, {"m1", 1, "N"}, {"mv", 1, "V"}},
       {{"n1", 1, "X"}, {"c", 1, "D"}, {"w", 1, "V"}, {"n2", 1, "Y"}},
       {"new: n1", "changed: c", "moved: mv -> w", "new: n2", "missing: m2", "missing: m1"}, true},
  };
  TempDir dir;
  for (const Row& r : rows) {
    // The header must name the same digest as the lines below it, or Load refuses the record.
    std::string text = "# vorsum record 1 digests=xxh3 -- \".\"\n";
    for (const Listed& l : r.recorded)
      text += SysToUtf8(FormatRecordLine(l.size, 5, {HashType::XXH3}, DigestOf(l.content), S(l.name))) + "\n";
    const std::filesystem::path p = dir.path() / "r.rec";
    WriteText(p, text);
    TRecord record;
    SysString why;
    ASSERT_TRUE(record.Load(p.native(), &why)) << N(why);
    const TAuditScope scope;
    TAuditSorter sorter(record, scope);
    for (const Listed& l : r.found) {
      // No time is set, so the outcomes rest on name, size and digest.
      FoundFile f;
      f.name = S(l.name);
      f.key = NameKey(f.name);
      // Find gives -1 for a name the record lacks, which makes the file new or the target of a
      // move.
      f.entry = record.Find(f.key);
      f.size = l.size;
      f.digests = DigestOf(l.content);
      sorter.Take(std::move(f));
    }
    std::vector<std::string> got;
    // Whether a file is new or moved depends on which entries stay unfound, so the lines are
    // collected from Finish, after the last Take.
    for (const AuditLine& line : sorter.Finish()) got.push_back(N(AuditLineText(line, false)));
    for (std::string& g : got) g.pop_back();  // the line end
    EXPECT_EQ(got, r.want) << r.what;
    EXPECT_EQ(sorter.counts().differs(), r.differs) << r.what;
  }
}

TEST(AuditSorter, AFailedFileIsNeitherChangedNorMissingAndKeepsItsEntry) {
  TempDir dir;
  const std::filesystem::path p = dir.path() / "r.rec";
  // Entries are numbered in record order: 0 is locked, 1 is out/side and 2 is in/gone. The
  // LeftOver checks below use these numbers.
  WriteText(p, "# vorsum record 1 digests=xxh3 -- \".\"\n" +
                   SysToUtf8(FormatRecordLine(1, 5, {HashType::XXH3}, DigestOf("A"), S("locked"))) + "\n" +
                   SysToUtf8(FormatRecordLine(1, 5, {HashType::XXH3}, DigestOf("B"), S("out/side"))) + "\n" +
                   SysToUtf8(FormatRecordLine(1, 5, {HashType::XXH3}, DigestOf("C"), S("in/gone"))) + "\n");
  TRecord record;
  SysString why;
  ASSERT_TRUE(record.Load(p.native(), &why)) << N(why);
  const TAuditScope scope({S("in"), S("locked")});
  TAuditSorter sorter(record, scope);
  FoundFile f;
  f.name = S("locked");
  f.key = NameKey(f.name);
  f.entry = record.Find(f.key);
  // A failed file brings no size or digest; its reason travels with it to the line.
  f.failed = true;
  f.reason = S("Can't open \"locked\" (13)\n");
  sorter.Take(std::move(f));
  const std::vector<AuditLine> lines = sorter.Finish();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(N(AuditLineText(lines[0], false)), "failed: locked\n");
  EXPECT_EQ(N(lines[0].reason), "Can't open \"locked\" (13)\n");
  EXPECT_EQ(N(AuditLineText(lines[1], false)), "missing: in/gone\n");  // out/side lies outside the paths
  EXPECT_EQ(sorter.counts().failed, 1u);
  // Entry 0 is in neither list because its file was met, even though reading it failed. Entry 2
  // was looked for and not found, so a finished walk lets it go; after a walk cut short, not
  // having seen it proves nothing and it stays.
  EXPECT_EQ(sorter.LeftOver(false), std::vector<size_t>{1});     // kept: the one outside
  EXPECT_EQ(sorter.LeftOver(true), (std::vector<size_t>{1, 2}));  // a walk cut short drops nothing
}

TEST(AuditReport, LinesAndSummary) {
  AuditLine moved;
  moved.kind = AuditKind::kMoved;
  moved.from = S("old\\name");
  moved.name = S("new\nname");
  // Each name is escaped on its own and carries its own mark. In the second, the first backslash
  // is the mark and the "n" after it belongs to "new"; only the later \n stands for a line feed.
  EXPECT_EQ(N(AuditLineText(moved, false)), "moved: \\old\\\\name -> \\new\\nname\n");
  AuditLine changed;
  changed.kind = AuditKind::kChanged;
  changed.name = S("c");
  changed.was_size = 6;
  changed.size = 7;
  changed.mtime_ns = 1000000000;
  // The detail line shows old and new values side by side. The old time was never set and prints
  // as time zero.
  EXPECT_EQ(N(AuditLineText(changed, true)),
            "changed: c\n  size 6 -> 7, time 1970-01-01T00:00:00.000000000Z -> 1970-01-01T00:00:01.000000000Z\n");
  AuditCounts c;
  c.unchanged = 19990;
  c.changed = 3;
  c.added = 4;
  c.missing = 2;
  c.moved = 1;
  // Counts are grouped in threes, and the failed count appears only when it is not zero, as the
  // second call shows.
  EXPECT_EQ(N(AuditSummary(c, false, 0, 0, false)), "audit: 19,990 unchanged, 3 changed, 4 new, 2 missing, 1 moved\n");
  c.failed = 1234567;
  EXPECT_EQ(N(AuditSummary(c, true, 10, 19990, true)),
            "audit: 19,990 unchanged, 3 changed, 4 new, 2 missing, 1 moved, 1,234,567 failed\n"
            "audit: 10 files read, 19,990 taken from the record by size and time\n");
}

TEST(Record, LoadRefusesWhatIsNoRecordAndDropsANameSeenTwice) {
  TempDir dir;
  const std::filesystem::path p = dir.path() / "r.rec";
  const std::string header = "# vorsum record 1 digests=md5 --recur -- \"d\"\n";
  const std::string a = "1 2 md5:" + kMd5 + "  d/a\n";
  struct Row {
    std::string text;
    std::string why;  // after the record's name; empty: loads
  };
  const Row rows[] = {
      {header + a + "\r\n# a note\n" + "3 4 md5:" + kMd5 + "  ./d//a\n", ""},
      {"", "is not a record: it is empty"},
      {"\xef\xbb\xbf" + header + a, ""},
      {a, "is not a record: its first line is no record header"},
      {header + a + "1 2 xxh3:" + kXxh3 + "  d/b\n", "line 3 is no record line with the digests its header names"},
      {header + "not a line\n", "line 2 is no record line with the digests its header names"},
  };
  for (const Row& r : rows) {
    WriteText(p, r.text);
    TRecord record;
    SysString why;
    const bool loaded = record.Load(p.native(), &why);
    EXPECT_EQ(loaded, r.why.empty()) << r.text;
    if (!loaded) {
      EXPECT_EQ(N(why), "\"" + p.string() + "\" " + r.why + "\n");
      continue;
    }
    // Both rows that load end with the same single entry. Size 1 and the name "d/a" show that the
    // first of two equal names wins, not the later one of size 3.
    ASSERT_EQ(record.size(), 1u) << r.text;
    EXPECT_EQ(record.name(0), "d/a");
    EXPECT_EQ(record.file_size(0), 1u);
    EXPECT_EQ(record.Find(NameKey(S("./d/a"))), 0);
    EXPECT_EQ(record.Find(NameKey(S("d/b"))), -1);
    EXPECT_TRUE(record.header().recursive);
  }
}

TEST(RecordWriter, ReplacesTheRecordWholeOrLeavesItAsItWas) {
  TempDir dir;
  const std::filesystem::path p = dir.path() / "r.rec";
  WriteText(p, "old\n");
#ifndef _WIN32
  // A mode set by hand, so that the check at the end can tell whether the new file took over the
  // old one's permissions.
  std::filesystem::permissions(p, std::filesystem::perms(0640));
#endif
  {
    // The inner scope matters: the writer's destructor, run without Commit, has to discard "half"
    // and remove whatever it made in the folder.
    TRecordWriter w;
    ASSERT_EQ(w.Open(p.native().c_str()), 0);
    ASSERT_EQ(w.Write("half"), 0);
  }  // let go before Commit: as a run that fails
  EXPECT_EQ(ReadAll(p), "old\n");
  // Counts the folder's entries; 1 means only the record itself is there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "nothing left beside it";
  {
    TRecordWriter w;
    ASSERT_EQ(w.Open(p.native().c_str()), 0);
    ASSERT_EQ(w.Write("new "), 0);
    ASSERT_EQ(w.Write("whole\n"), 0);
    // Two writes become one content, and only Commit puts it in place of the old text.
    ASSERT_EQ(w.Commit(), 0);
  }
  EXPECT_EQ(ReadAll(p), "new whole\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(p).permissions(), std::filesystem::perms(0640));
#endif
  // The parent folder does not exist and is not made: Open reports failure with a non-zero result.
  TRecordWriter nowhere;
  EXPECT_NE(nowhere.Open((dir.path() / "no such folder" / "r.rec").native().c_str()), 0);
}

}  // namespace
