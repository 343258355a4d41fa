// The algorithm of a list's untagged digests: the list-name table and the decision.
#include <gtest/gtest.h>

#include <string>

#include "app/driver.h"
#include "app/lists/plain_type.h"

namespace {

SysString S(const std::string& ascii) { return SysString(ascii.begin(), ascii.end()); }
std::string N(const SysString& s) { return std::string(s.begin(), s.end()); }

TEST(PlainType, TheListNameTable) {
  const struct {
    const char* list;
    size_t digits;
    HashType want;
  } rows[] = {
      {"MD5SUMS", 32, HashType::MD5},          {"md5sums", 32, HashType::MD5},
      {"d/x.md5", 32, HashType::MD5},          {"X.MD5", 32, HashType::MD5},
      {"XXH128SUMS", 32, HashType::XXH3},      {"sums.xxh128", 32, HashType::XXH3},
      {"xxh64sums", 16, HashType::XXHASH},     {"a.xxh", 16, HashType::XXHASH},
      {"SHA256SUMS", 64, HashType::SHA256},    {"f.sha256", 64, HashType::SHA256},
      {"B3SUMS", 64, HashType::BLAKE3},        {"f.b3", 64, HashType::BLAKE3},
      {"f.BLAKE3", 64, HashType::BLAKE3},      {"SHA512SUMS", 128, HashType::SHA512},
      {"f.sha512", 128, HashType::SHA512},     {"B2SUMS", 128, HashType::BLAKE2B},
      {"f.b2", 128, HashType::BLAKE2B},        {"SHA1SUMS", 40, HashType::SHA1},
      {"f.sha1", 40, HashType::SHA1},
      // A name of another length's algorithm says nothing of this one's.
      {"SHA256SUMS", 32, HashType::NONE},      {"MD5SUMS", 64, HashType::NONE},
      {"B3SUMS", 128, HashType::NONE},         {"f.b2", 64, HashType::NONE},
      // Only whole names and endings of the table: a name that merely holds one says nothing.
      {"list", 32, HashType::NONE},            {"md5sums.txt", 32, HashType::NONE},
      {"MD5SUMS2", 32, HashType::NONE},        {"f.md5.bak", 32, HashType::NONE},
      {"md5", 32, HashType::NONE},             {"sums-b3", 64, HashType::NONE},
      {"md5/list", 32, HashType::NONE},        {"b3sums/sums", 64, HashType::NONE},
      {"-", 64, HashType::NONE},               {"", 64, HashType::NONE},
  };
  for (const auto& r : rows) EXPECT_EQ(TypeByListName(S(r.list), r.digits), r.want) << r.list << " " << r.digits;
}

// What a list's name and its first readable files decide, and the lines said.
TEST(PlainType, TheDecisionOfAList) {
  const HashType none = HashType::NONE;
  const struct {
    const char* what;
    const char* list;
    size_t digits;
    HashType before;  // read with until a file decides
    bool ask_file;
    HashType matched;  // of the first readable file (only when ask_file)
    HashType after;
    const char* line;  // said when that file decided
  } rows[] = {
      {"a file matched the other", "sums", 64, HashType::SHA256, true, HashType::BLAKE3, HashType::BLAKE3,
       "\"sums\": its 64-digit digests are BLAKE3 (the first readable file matched it)\n"},
      {"a file matched the first", "sums", 64, HashType::SHA256, true, HashType::SHA256, HashType::SHA256,
       "\"sums\": its 64-digit digests are SHA-256 (the first readable file matched it)\n"},
      {"no file matched", "sums", 64, HashType::SHA256, true, none, HashType::SHA256,
       "\"sums\": its 64-digit digests were read as SHA-256; if they are BLAKE3, check with --blake3\n"},
      {"MD5 digests", "l", 32, HashType::XXH3, true, HashType::MD5, HashType::MD5,
       "\"l\": its 32-digit digests are MD5 (the first readable file matched it)\n"},
      {"32 digits, none", "l", 32, HashType::XXH3, true, none, HashType::XXH3,
       "\"l\": its 32-digit digests were read as XXH3-128; if they are MD5, check with --md5\n"},
      {"BLAKE2b digests", "l", 128, HashType::SHA512, true, HashType::BLAKE2B, HashType::BLAKE2B,
       "\"l\": its 128-digit digests are BLAKE2b (the first readable file matched it)\n"},
      {"128 digits, none", "l", 128, HashType::SHA512, true, none, HashType::SHA512,
       "\"l\": its 128-digit digests were read as SHA-512; if they are BLAKE2b, check with --blake2b\n"},
      {"the name decides", "B3SUMS", 64, HashType::BLAKE3, false, none, HashType::BLAKE3, ""},
      {"the name of another length", "B3SUMS", 32, HashType::XXH3, true, HashType::MD5, HashType::MD5,
       "\"B3SUMS\": its 32-digit digests are MD5 (the first readable file matched it)\n"},
      {"a length of one algorithm", "l", 40, HashType::SHA1, false, none, HashType::SHA1, ""},
  };
  for (const auto& r : rows) {
    PlainTypeChoice choice(S(r.list));
    bool ask = !r.ask_file;
    EXPECT_EQ(choice.TypeFor(r.digits, &ask), r.before) << r.what;
    EXPECT_EQ(ask, r.ask_file) << r.what;
    if (ask) {
      EXPECT_EQ(N(choice.Decide(r.digits, r.matched)), r.line) << r.what;
    }
    EXPECT_EQ(choice.TypeFor(r.digits, &ask), r.after) << r.what;
    EXPECT_FALSE(ask) << r.what << ": decided once";
    // Once decided, later files change nothing and say nothing.
    EXPECT_EQ(N(choice.Decide(r.digits, HashType::MD5)), "") << r.what;
    EXPECT_EQ(choice.TypeFor(r.digits), r.after) << r.what;
    // Each length is decided on its own.
    if (r.digits == 64 && std::string(r.list) == "sums") {
      EXPECT_EQ(choice.TypeFor(128, &ask), HashType::SHA512) << r.what;
      EXPECT_TRUE(ask) << r.what;
    }
  }
}

// After the verdicts: a length the list's name decided, whose lines matched nowhere while some
// differed, gets the line that names the others; a file's decision has said its line already.
TEST(PlainType, TheLineAfterAListTheNameMisread) {
  const struct {
    const char* list;
    size_t digits;
    uint64_t matched, differed, missing;
    const char* want;
  } rows[] = {
      {"x.md5", 32, 0, 3, 1, "\"x.md5\": its 32-digit digests were read as MD5; if they are XXH3-128, check with --xxh3\n"},
      {"B2SUMS", 128, 0, 1, 0, "\"B2SUMS\": its 128-digit digests were read as BLAKE2b; if they are SHA-512, check with --sha512\n"},
      {"SHA256SUMS", 64, 0, 2, 0, "\"SHA256SUMS\": its 64-digit digests were read as SHA-256; if they are BLAKE3, check with --blake3\n"},
      {"x.md5", 32, 1, 3, 0, ""},   // one matched: the name was right
      {"x.md5", 32, 0, 0, 2, ""},   // nothing was compared
      {"list", 64, 0, 3, 0, ""},    // no name decided
  };
  for (const auto& r : rows) {
    PlainTypeChoice choice(S(r.list));
    for (uint64_t k = 0; k < r.matched; ++k) choice.Count(r.digits, true, false);
    for (uint64_t k = 0; k < r.differed; ++k) choice.Count(r.digits, false, true);
    for (uint64_t k = 0; k < r.missing; ++k) choice.Count(r.digits, false, false);
    EXPECT_EQ(N(choice.EndLines()), r.want) << r.list;
  }
}

// The option a line names for each algorithm is the one that chooses it.
TEST(PlainType, TheOptionsNamedChooseTheirAlgorithm) {
  for (HashType type : {HashType::MD5, HashType::SHA1, HashType::SHA256, HashType::SHA512, HashType::XXHASH,
                        HashType::XXH3, HashType::BLAKE2B, HashType::BLAKE3}) {
    const SysChar* argv[] = {SYS_TEXT("vorsum"), TypeOption(type), SYS_TEXT("f")};
    RunSettings s;
    EXPECT_EQ(ParseOptions(3, argv, &s), ParseResult::kRun) << N(TypeOption(type));
    EXPECT_EQ(s.algorithm, type) << N(TypeOption(type));
  }
}

}  // namespace
