// Files in flight against a scripted source whose completions come latest first: each file ends
// with the lines, digest and counts it gets when read in its turn (flown, read through the ring,
// empty, failing at open or read, changed in size), the bound on files in flight holds, and every
// file opened is closed once nothing of it is in flight.
#include <map>
#include <string>
#include <vector>

#include "app/read/file_hasher.h"
#include "digest/message_digest.h"
#include "fake_flight.h"
#include "support/error_text.h"
#include "support/globals.h"
#include "test_files.h"

namespace {

SysString Hex(HashType type, const std::vector<uint8_t>& data) {
  TMessageDigest d(type);
  uint8_t out[kMaxDigestSize];
  d.Update(data.data(), data.size());
  d.Final(out);
  SysChar hex[2 * kMaxDigestSize + 1];
  BinToHexW(out, DigestSize(type), hex);
  return hex;
}

SysString Plan(uint64_t size) {
  const ReadPlan p = PlanReads(size, 1048576, 8);
  return FormatSysString(SYS_TEXT("  io_unit=%lldKB ovl=%lld\n"), static_cast<long long>(p.unit / 1024),
                         static_cast<long long>(p.ovl));
}

TEST(FileFlight, EachFileEndsAsInItsTurnWhateverOrderItsReadsCompleteIn) {
  using File = FakeFlightSource::File;
  const std::vector<uint8_t> small = TestBytes(100), two = TestBytes(40000), big = TestBytes(200000);
  const SysString dir = SYS_TEXT("/t/");
  struct Row {
    const SysChar* name;
    File file;
    bool ok;
    uint64_t files, bytes;     // what it adds to the counts
    std::vector<SysString> side;  // plan and failure lines, in order
  };
  const std::vector<Row> rows = {
      {SYS_TEXT("small"), File{small}, true, 1, 100, {Plan(100)}},
      {SYS_TEXT("two"), File{two}, true, 1, 40000, {Plan(40000)}},  // one request of 64 KiB
      {SYS_TEXT("big"), File{big}, true, 1, 200000, {Plan(200000)}},  // more than a share: the ring
      {SYS_TEXT("warm"), File{small, 0, 0, true}, true, 1, 100, {Plan(100)}},  // from the cache, in its turn
      {SYS_TEXT("empty"), File{}, true, 0, 0, {}},
      {SYS_TEXT("gone"), File{{}, 2}, false, 0, 0,
       {SYS_TEXT("Can't open \"gone\" (") + ErrorCodeText(2) + SYS_TEXT(")\n")}},
      {SYS_TEXT("bad"), File{small, 0, 5}, false, 0, 0,
       {Plan(100), SYS_TEXT("ReadFile err (") + ErrorCodeText(5) + SYS_TEXT(") in \"bad\"\n")}},
      {SYS_TEXT("shrunk"), File{TestBytes(6000), 0, 0, false, 10000}, false, 0, 0,
       {Plan(10000), SYS_TEXT("read size err (6000 of 10000) in \"shrunk\"\n")}},
      {SYS_TEXT("grown"), File{TestBytes(5000), 0, 0, false, 3000}, false, 0, 0,
       {Plan(3000), SYS_TEXT("read size err (5000 of 3000) in \"grown\"\n")}},
      // As far as its turn's 32 KiB would read, past its first page.
      {SYS_TEXT("outgrown"), File{TestBytes(40000), 0, 0, false, 3000}, false, 0, 0,
       {Plan(3000), SYS_TEXT("read size err (32768 of 3000) in \"outgrown\"\n")}},
      {SYS_TEXT("pages"), File{TestBytes(8192)}, true, 1, 8192, {Plan(8192)}},  // whole pages: is there more?
  };
  std::map<SysString, File> files;
  for (const Row& r : rows) files[dir + r.name] = r.file;
  for (const HashType type : {HashType::XXH3, HashType::SHA256}) {
    auto source = std::make_unique<FakeFlightSource>(files);
    FakeFlightSource& fake = *source;
    TFileHasher h;
    ASSERT_EQ(h.SetUp(type, false, 0, 0), SetUpError::kNone);
    h.set_flight_source_for_test(std::move(source), 3);
    ASSERT_TRUE(h.FlightOn());
    verbose = true;
    struct Got {
      bool over = false;
      int ends = 0;  // calls of over, each after done
      TFileHasher::FileResult result;
      std::vector<SysString> lines, side;
      SysString result_line;
    };
    std::vector<Got> got(rows.size());
    std::vector<size_t> ended;
    std::vector<SysString> paths;
    for (const Row& r : rows) paths.push_back(dir + r.name);
    for (size_t k = 0; k < rows.size(); ++k) {
      h.set_output(&got[k].lines, &got[k].side);
      const bool at_once = h.BeginDigest(
          paths[k].c_str(), dir.size(), nullptr,
          [&, k](const TFileHasher::FileResult& r) {
            EXPECT_FALSE(got[k].over);
            got[k].over = true;
            got[k].result = r;
            ended.push_back(k);
            if (r.ok) h.PrintResult(paths[k].c_str(), dir.size(), r.digest);  // into the file's own lines
          },
          [&, k] {
            EXPECT_TRUE(got[k].over);
            ++got[k].ends;
          });
      EXPECT_FALSE(at_once);  // every file flies
      h.set_output(nullptr);
      EXPECT_LE(fake.most_open(), 3u);
    }
    while (h.FlightBusy()) h.Pump(true);
    verbose = false;
    for (size_t k = 0; k < rows.size(); ++k) {
      const Row& r = rows[k];
      SCOPED_TRACE("row " + std::to_string(k) + ", type " + std::to_string(static_cast<int>(type)));
      ASSERT_TRUE(got[k].over);
      EXPECT_EQ(got[k].ends, 1);
      EXPECT_EQ(got[k].result.ok, r.ok);
      EXPECT_EQ(got[k].result.files, r.files);
      EXPECT_EQ(got[k].result.bytes, r.bytes);
      EXPECT_EQ(got[k].side, r.side);
      const std::vector<SysString> result_lines =
          r.ok ? std::vector<SysString>{SYS_TEXT("  ") + SysString(HashTypeName(type)) + SYS_TEXT(" <") +
                                        Hex(type, r.file.content) + SYS_TEXT(">: ") + r.name + SYS_TEXT("\n")}
               : std::vector<SysString>{};
      EXPECT_EQ(got[k].lines, result_lines);
    }
    EXPECT_EQ(h.files(), 5u);
    EXPECT_EQ(h.bytes(), 100u + 40000 + 200000 + 100 + 8192);
    EXPECT_FALSE(std::is_sorted(ended.begin(), ended.end()));  // they did end out of order
    EXPECT_EQ(fake.most_open(), 3u);
    EXPECT_EQ(fake.opened(), rows.size());
    EXPECT_EQ(fake.closed(), rows.size() - 1);  // all but the one never opened
    EXPECT_EQ(fake.in_turn(), 3u);              // big, warm and empty
    EXPECT_EQ(fake.pending(), 0u);
  }
}

// A device that takes only reads of whole 32 KiB refuses the first read of whole pages: it is asked
// again as the ring asks, and so is every file after it.
TEST(FileFlight, ReadsRefusedForTheirLengthAreAskedForAsTheRingAsks) {
  using File = FakeFlightSource::File;
  const SysString dir = SYS_TEXT("/t/");
  File f{TestBytes(5000)};
  f.large_blocks = true;
  auto source = std::make_unique<FakeFlightSource>(std::map<SysString, File>{{dir + SYS_TEXT("a"), f}, {dir + SYS_TEXT("b"), f}});
  const FakeFlightSource& fake = *source;
  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
  h.set_flight_source_for_test(std::move(source), 1);
  int ok = 0;
  for (const SysChar* name : {SYS_TEXT("a"), SYS_TEXT("b")}) {
    const SysString path = dir + name;
    h.BeginDigest(path.c_str(), dir.size(), nullptr, [&ok](const TFileHasher::FileResult& r) { ok += r.ok; }, [] {});
    while (h.FlightBusy()) h.Pump(true);
  }
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(fake.reads(), (std::vector<uint32_t>{8192, 32768, 32768}));
}

// A file begun in flight is finished with the settings of its turn, whatever the hasher's are when
// its read completes: how its failures are named and where its lines go.
TEST(FileFlight, AFileKeepsTheSettingsOfItsTurn) {
  using File = FakeFlightSource::File;
  const SysString dir = SYS_TEXT("/t/");
  std::map<SysString, File> files = {{dir + SYS_TEXT("a"), File{{}, 13}}, {dir + SYS_TEXT("b"), File{{}, 13}}};
  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::MD5, false, 0, 0), SetUpError::kNone);
  h.set_flight_source_for_test(std::make_unique<FakeFlightSource>(files), 4);
  const SysString listed = SYS_TEXT("as listed");
  std::vector<SysString> a_side, b_side;
  SysString a_note;
  const SysString a = dir + SYS_TEXT("a"), b = dir + SYS_TEXT("b");
  h.set_output(nullptr, &a_side);
  h.set_failure_name(&listed);
  h.BeginDigest(a.c_str(), dir.size(), &a_note, [](const TFileHasher::FileResult&) {}, [] {});
  h.set_failure_name(nullptr);
  h.set_output(nullptr, &b_side);
  h.BeginDigest(b.c_str(), dir.size(), nullptr, [](const TFileHasher::FileResult&) {}, [] {});
  h.set_output(nullptr);
  while (h.FlightBusy()) h.Pump(true);
  const SysString why = SYS_TEXT(" (") + ErrorCodeText(13) + SYS_TEXT(")\n");
  EXPECT_EQ(a_note, SYS_TEXT("Can't open \"as listed\"") + why);  // kept for its caller, not printed
  EXPECT_TRUE(a_side.empty());
  EXPECT_EQ(b_side, std::vector<SysString>{SYS_TEXT("Can't open \"b\"") + why});
}

// The digests chosen for a file are those it is finished with, however many and whatever the
// hasher is choosing when its read completes: a check's lists switch between one and several.
TEST(FileFlight, AFileKeepsTheDigestsOfItsTurn) {
  using File = FakeFlightSource::File;
  const SysString dir = SYS_TEXT("/t/");
  const std::vector<uint8_t> data = TestBytes(3000);
  struct Row {
    std::vector<HashType> types;
  };
  const std::vector<Row> rows = {{{HashType::XXH3, HashType::SHA256}}, {{HashType::MD5}},
                                 {{HashType::SHA512, HashType::XXHASH, HashType::BLAKE3}}, {{HashType::SHA256}}};
  std::map<SysString, File> files;
  std::vector<SysString> paths;
  for (size_t k = 0; k < rows.size(); ++k) {
    paths.push_back(dir + SYS_TEXT("f") + SysString(1, static_cast<SysChar>('0' + k)));
    files[paths.back()] = File{data};
  }
  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
  h.set_flight_source_for_test(std::make_unique<FakeFlightSource>(files), 4);
  std::vector<TFileHasher::FileResult> got(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    ASSERT_TRUE(h.SelectAlgorithms(rows[k].types.data(), rows[k].types.size()));
    EXPECT_FALSE(h.BeginDigest(paths[k].c_str(), dir.size(), nullptr,
                               [&got, k](const TFileHasher::FileResult& r) { got[k] = r; }, [] {}));
  }
  const HashType last = HashType::MD5;
  ASSERT_TRUE(h.SelectAlgorithms(&last, 1));
  while (h.FlightBusy()) h.Pump(true);
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE("row " + std::to_string(k));
    ASSERT_TRUE(got[k].ok);
    for (size_t d = 0; d < rows[k].types.size(); ++d) {
      SysChar hex[2 * kMaxDigestSize + 1];
      BinToHexW(got[k].digest + d * kMaxDigestSize, DigestSize(rows[k].types[d]), hex);
      EXPECT_EQ(SysString(hex), Hex(rows[k].types[d], data));
    }
  }
  EXPECT_EQ(h.digest_count(), 1u);  // the hasher's own choice is as it was left
  EXPECT_EQ(h.digest().type(), HashType::MD5);
}

}  // namespace
