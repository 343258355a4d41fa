// Several digests from one read: the hasher's lines against each digest alone, --digests' list and
// refusals, and a check's entries in a row for one file read once.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/lists/check.h"
#include "app/read/file_hasher.h"
#include "run_fixture.h"
#include "support/error_text.h"
#include "test_files.h"

namespace {

std::string N(const SysString& s) { return std::string(s.begin(), s.end()); }

const HashType kAll[] = {HashType::XXH3, HashType::XXHASH, HashType::MD5,
                         HashType::SHA1, HashType::SHA256, HashType::SHA512};

// Counts the files a hasher opens and sizes, that is the reads of them, by the path's last part
// (a check reads a file by the full path it makes of the list's name); workers count from their
// own threads.
struct ReadCounts {
  std::mutex mu;
  std::map<SysString, int> of;
  void Watch(TFileHasher& h) {
    h.after_size_for_test = [this](const SysChar* path) {
      const SysString p = path;
      const std::lock_guard<std::mutex> lock(mu);
      ++of[p.substr(p.find_last_of(SYS_TEXT("/\\")) + 1)];
    };
  }
};

TEST(Digests, EveryDigestFromOneReadIsWhatEachAloneGivesInEachForm) {
  TempDir dir;
  const SysString prefix = SYS_TEXT("typed/");
  const SysString base = (dir.path() / "").native();
  // Empty, one byte, one read's worth and more, and several reads of the largest size.
  const size_t sizes[] = {0, 1, 65537, (3 << 20) + 1};
  for (OutputFormat format : {OutputFormat::kVorsum, OutputFormat::kBsd}) {
    TFileHasher all;
    ASSERT_EQ(all.SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
    ASSERT_TRUE(all.SelectAlgorithms(kAll, 6));
    all.set_format(format);
    all.set_shown_path(&prefix, base.size());
    ReadCounts reads;
    reads.Watch(all);
    uint64_t bytes = 0, files = 0;
    for (size_t size : sizes) {
      const std::string name = "f" + std::to_string(size);
      const SysString path = dir.Write(name, TestBytes(size)).native();
      std::vector<SysString> got, want;
      all.set_output(&got);
      ASSERT_TRUE(all.HashFile(path.c_str(), base.size()));
      for (HashType type : kAll) {
        TFileHasher alone;
        ASSERT_EQ(alone.SetUp(type, false, 0, 0), SetUpError::kNone);
        alone.set_format(format);
        alone.set_shown_path(&prefix, base.size());
        alone.set_output(&want);
        ASSERT_TRUE(alone.HashFile(path.c_str(), base.size()));
      }
      EXPECT_EQ(got, want) << size;
      EXPECT_EQ(reads.of[SysString(name.begin(), name.end())], 1) << size;
      bytes += size;
      files += size ? 1 : 0;  // an empty file has its lines but counts nothing, as alone
    }
    EXPECT_EQ(all.files(), files);  // once each, not once a digest
    EXPECT_EQ(all.bytes(), bytes);
  }
}

TEST(Digests, AFailureIsSaidOnceForTheFile) {
  TempDir dir;
  const SysString path = (dir.path() / "absent").native();
  const SysString prefix = SYS_TEXT("typed/");
  const size_t base = path.size() - 6;
  for (OutputFormat format : {OutputFormat::kVorsum, OutputFormat::kBsd}) {
    TFileHasher h;
    ASSERT_EQ(h.SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
    ASSERT_TRUE(h.SelectAlgorithms(kAll, 6));
    h.set_format(format);
    h.set_shown_path(&prefix, base);
    std::vector<SysString> lines, side;
    h.set_output(&lines, &side);
    EXPECT_FALSE(h.HashFile(path.c_str(), base));
    const SysString shown = format == OutputFormat::kVorsum ? SYS_TEXT("absent") : SYS_TEXT("typed/absent");
    EXPECT_EQ(side, std::vector<SysString>{SYS_TEXT("Can't open \"") + shown + SYS_TEXT("\" (") + ErrorCodeText(2) +
                                           SYS_TEXT(")\n")});
    EXPECT_TRUE(lines.empty());
  }
}

TEST(ParseOptions, DigestsInTheOrderGivenAndWhatIsRefused) {
  struct Row {
    std::vector<const SysChar*> args;  // after the program name
    std::vector<HashType> digests;     // of a run
    const SysChar* why;                // of a usage error; null for a run
  };
  const auto X3 = HashType::XXH3, X = HashType::XXHASH, M = HashType::MD5, S1 = HashType::SHA1,
             S256 = HashType::SHA256, S512 = HashType::SHA512;
  const SysChar* const kUnknown = SYS_TEXT("\"--digests\" does not know \"%s\": it takes xxh3, xxh, md5, sha1, sha256, sha512, blake2b, blake3\n");
  const SysChar* const kList = SYS_TEXT("\"--digests\" takes a comma list of digests\n");
  const SysString foo = FormatSysString(kUnknown, SYS_TEXT("foo")), md5_x = FormatSysString(kUnknown, SYS_TEXT("MD5")),
                  blank = FormatSysString(kUnknown, SYS_TEXT(" md5"));
  const Row rows[] = {
      {{SYS_TEXT("--digests=sha256,xxh3"), SYS_TEXT("f")}, {S256, X3}, nullptr},
      {{SYS_TEXT("--digests=sha512,sha256,sha1,md5,xxh,xxh3"), SYS_TEXT("f")}, {S512, S256, S1, M, X, X3}, nullptr},
      {{SYS_TEXT("--digests=md5"), SYS_TEXT("f")}, {M}, nullptr},
      {{SYS_TEXT("--digests=md5"), SYS_TEXT("--digests=sha1,xxh"), SYS_TEXT("f")}, {S1, X}, nullptr},  // the last
      {{SYS_TEXT("--format=bsd"), SYS_TEXT("--digests=md5,sha1"), SYS_TEXT("f")}, {M, S1}, nullptr},
      {{SYS_TEXT("--format=gnu"), SYS_TEXT("--digests=md5"), SYS_TEXT("f")}, {M}, nullptr},
      {{SYS_TEXT("--check"), SYS_TEXT("--digests=md5"), SYS_TEXT("l")}, {M}, nullptr},
      {{SYS_TEXT("--digests=md5,sha1,md5"), SYS_TEXT("f")}, {}, SYS_TEXT("\"--digests\" names md5 twice\n")},
      {{SYS_TEXT("--digests=foo"), SYS_TEXT("f")}, {}, foo.c_str()},
      {{SYS_TEXT("--digests=MD5"), SYS_TEXT("f")}, {}, md5_x.c_str()},
      {{SYS_TEXT("--digests=sha1, md5"), SYS_TEXT("f")}, {}, blank.c_str()},
      {{SYS_TEXT("--digests="), SYS_TEXT("f")}, {}, kList},
      {{SYS_TEXT("--digests=md5,"), SYS_TEXT("f")}, {}, kList},
      {{SYS_TEXT("--digests=,md5"), SYS_TEXT("f")}, {}, kList},
      {{SYS_TEXT("--digests=md5,,sha1"), SYS_TEXT("f")}, {}, kList},
      {{SYS_TEXT("--digests"), SYS_TEXT("md5"), SYS_TEXT("f")}, {}, SYS_TEXT("--digests takes its value after \"=\"\n")},
      {{SYS_TEXT("--md5"), SYS_TEXT("--digests=sha1,xxh"), SYS_TEXT("f")}, {},
       SYS_TEXT("--digests and --md5 do not go together: --digests names every digest of the run\n")},
      {{SYS_TEXT("--digests=sha1"), SYS_TEXT("--sha256"), SYS_TEXT("f")}, {},
       SYS_TEXT("--digests and --sha256 do not go together: --digests names every digest of the run\n")},
      {{SYS_TEXT("--format=gnu"), SYS_TEXT("--digests=md5,sha1"), SYS_TEXT("f")}, {},
       SYS_TEXT("--format=gnu takes one digest: a gnu list holds one algorithm (--format=bsd tags each line)\n")},
      {{SYS_TEXT("--check"), SYS_TEXT("--digests=md5,sha1"), SYS_TEXT("l")}, {},
       SYS_TEXT("--digests takes one name with --check: each entry's algorithm comes from its list\n")},
  };
  for (const Row& r : rows) {
    std::vector<const SysChar*> argv{SYS_TEXT("vorsum")};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    RunSettings s;
    const ParseResult got = ParseOptions(static_cast<int>(argv.size()), argv.data(), &s);
    std::string what;
    for (const SysChar* a : r.args) what += N(a) + " ";
    if (r.why) {
      EXPECT_EQ(got, ParseResult::kUsage) << what;
      EXPECT_EQ(s.usage_error, SysString(r.why)) << what;
      continue;
    }
    ASSERT_EQ(got, ParseResult::kRun) << what << N(s.usage_error);
    EXPECT_EQ(s.digests, r.digests) << what;
    // The first is the run's algorithm; one name alone is that algorithm's option, which a check
    // reads plain lines with.
    EXPECT_EQ(s.algorithm, r.digests[0]) << what;
    EXPECT_EQ(s.algorithm_given, r.digests.size() == 1) << what;
  }
}

// A check reads the file of entries in a row once for them all, each entry with its own verdict in
// list order; an entry for another file ends the row, and a row longer than a read takes goes on
// in another read.
TEST(CheckList, EntriesInARowForOneFileAreCheckedFromOneRead) {
  TempDir dir;
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  dir.Write("a", abc);
  dir.Write("b", abc);
  const std::string md5 = "900150983cd24fb0d6963f7d28e17f72",
                    sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d",
                    sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string base = (dir.path() / "").u8string();
  const std::string wrong(40, '0');
  std::string repeated;
  for (int k = 0; k < 17; ++k) repeated += "MD5 (" + base + "b) = " + md5 + "\n";
  const std::string list = "MD5 (" + base + "a) = " + md5 + "\n" +        // a: read once for the three
                           "SHA1 (" + base + "a) = " + wrong + "\n" +     //    FAILED alone
                           "# a comment does not end the row\n" +
                           "SHA256 (" + base + "a) = " + sha256 + "\n" +
                           "SHA1 (" + base + "b) = " + sha1 + "\n" +      // b: its own read
                           "SHA1 (" + base + "a) = " + sha1 + "\n" +      // a again, not in the row
                           repeated;                                       // b: 16 from one read, then 1
  const SysString list_path = dir.Write("list", std::vector<uint8_t>(list.begin(), list.end())).native();
  const SysString sys_base = (dir.path() / "").native();
  std::vector<SysString> want = {sys_base + SYS_TEXT("a: OK\n"), sys_base + SYS_TEXT("a: FAILED\n"),
                                 sys_base + SYS_TEXT("a: OK\n"), sys_base + SYS_TEXT("b: OK\n"),
                                 sys_base + SYS_TEXT("a: OK\n")};
  want.insert(want.end(), 17, sys_base + SYS_TEXT("b: OK\n"));
  for (int workers : {0, 3}) {
    TestRun t(workers);
    ReadCounts reads;
    for (auto& h : t.hashers) reads.Watch(*h);
    CheckCounts c;
    Printed out;
    CheckList(t.run, t.hashers, list_path, CheckOptions(), &c);
    EXPECT_EQ(out.lines(), want) << workers;
    EXPECT_EQ(reads.of[SYS_TEXT("a")], 2) << workers;
    EXPECT_EQ(reads.of[SYS_TEXT("b")], 3) << workers;
    EXPECT_EQ(c.failed, 1u);
    EXPECT_EQ(c.verified, 22u);
    EXPECT_EQ(c.malformed, 0u);
  }
}

}  // namespace
