// File hasher: the read plan, the ring over real files on every read path, failures and counters.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <xxhash.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/read/file_hasher.h"
#include "support/console.h"
#include "support/error_text.h"
#include "support/globals.h"
#include "support/path.h"
#include "support/vbuf.h"
#include "test_files.h"

namespace {

TEST(ReadPlan, SplitsSmallFilesSoSeveralReadsAreInFlight) {
  struct Row {
    uint64_t size, unit, blocks, ovl;
  };
  const Row rows[] = {
      {0, 32768, 0, 0},         {1, 32768, 1, 1},         {10240, 32768, 1, 1},
      {65536, 32768, 2, 2},     {102400, 32768, 4, 4},    {131073, 32768, 5, 5},
      {1048576, 262144, 4, 4},  {1048577, 262144, 5, 5},  {3145728, 524288, 6, 6},
      {100u << 20, 1048576, 100, 8},
  };
  for (const Row& r : rows) {
    const ReadPlan p = PlanReads(r.size, 1048576, 8);
    if (r.size) {
      EXPECT_EQ(p.unit, r.unit) << r.size;
    }
    EXPECT_EQ(p.blocks, r.blocks) << r.size;
    EXPECT_EQ(p.ovl, r.ovl) << r.size;
  }
  // Configured reads below the halving floor are kept as they are.
  EXPECT_EQ(PlanReads(1, 32768, 64).unit, 32768u);
  EXPECT_EQ(PlanReads(5u << 20, 65536, 2).blocks, 80u);
}

TEST(BinToHexW, LowerCaseHighNibbleFirst) {
  const uint8_t bytes[] = {0x00, 0x9f, 0xa0, 0xff};
  SysChar out[9];
  EXPECT_EQ(BinToHexW(bytes, 4, out), 8);
  EXPECT_EQ(SysString(out), SYS_TEXT("009fa0ff"));
  EXPECT_EQ(BinToHexW(bytes, 0, out), 0);
  EXPECT_EQ(out[0], 0);
}

TEST(VBuf, CommitsOnDemandWithinItsLimit) {
  VBuf empty(0, 0);
  EXPECT_EQ(empty.buf(), nullptr);
  ASSERT_TRUE(empty.AllocBuf(0, 0));  // reserves the guard, commits nothing
  EXPECT_NE(empty.buf(), nullptr);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(empty.Grow(0));
  EXPECT_FALSE(empty.Grow(1));

  VBuf b(4096, 3 * 65536);
  ASSERT_NE(b.buf(), nullptr);
  std::memset(b.buf(), 1, b.size());
  EXPECT_TRUE(b.Grow(65536 - 4096));
  std::memset(b.buf(), 2, b.size());
  EXPECT_FALSE(b.Grow(2 * 65536 + 1));  // past max size: refused, size unchanged
  EXPECT_EQ(b.size(), 65536u);
  EXPECT_TRUE(b.Grow(2 * 65536));
  b.buf()[3 * 65536 - 1] = 3;
  b.set_used_size(10);
  b.FreeBuf();
  EXPECT_EQ(b.buf(), nullptr);
  EXPECT_EQ(b.size() + b.used_size() + b.max_size(), 0u);
}

SysString Widen(const std::string& s) { return SysString(s.begin(), s.end()); }

std::string Hex(const unsigned char* p, size_t n) {
  std::string s;
  static const char* d = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) (s += d[p[i] >> 4]) += d[p[i] & 15];
  return s;
}

// The digest by another route: the libraries' one-shot functions over the whole buffer.
std::string OneShot(HashType type, const std::vector<uint8_t>& data) {
  unsigned char out[64];
  unsigned int n = 0;
  switch (type) {
    case HashType::MD5: EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr); break;
    case HashType::SHA1: EVP_Digest(data.data(), data.size(), out, &n, EVP_sha1(), nullptr); break;
    case HashType::SHA256: EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr); break;
    case HashType::SHA512: EVP_Digest(data.data(), data.size(), out, &n, EVP_sha512(), nullptr); break;
    case HashType::XXHASH: {
      XXH64_canonical_t c;
      XXH64_canonicalFromHash(&c, XXH64(data.data(), data.size(), 0));
      std::memcpy(out, c.digest, n = 8);
      break;
    }
    case HashType::XXH3: {
      XXH128_canonical_t c;
      XXH128_canonicalFromHash(&c, XXH3_128bits(data.data(), data.size()));
      std::memcpy(out, c.digest, n = 16);
      break;
    }
    default: break;
  }
  return Hex(out, n);
}

struct Route {
  const char* what;
  bool use_cache;
  TReadEngine::Mode mode;
  bool drop;  // the file is dropped from the page cache first, so the device is read
};
const Route kRoutes[] = {
    {"uncached, asynchronous", false, TReadEngine::Mode::kAsync, true},
    {"defaults, file in the cache", false, TReadEngine::Mode::kAsync, false},
    {"cached, asynchronous", true, TReadEngine::Mode::kAsync, false},
    {"uncached, synchronous", false, TReadEngine::Mode::kSync, true},
};
const HashType kTypes[] = {HashType::XXH3, HashType::XXHASH, HashType::MD5,
                           HashType::SHA1, HashType::SHA256, HashType::SHA512};

TEST(FileHasher, BoundarySizesMatchTheOneShotDigestOnEveryRoute) {
  TempDir dir;
  const size_t sizes[] = {0,           1,           4095,          4096,    10240,   32767,
                          32768,       32769,       65536,         131073,  (1 << 20) - 1,
                          1 << 20,     (1 << 20) + 1, 3 << 20,     (8 << 20) + 3, 27 << 20};
  for (const Route& route : kRoutes) {
    for (HashType type : kTypes) {
      // Every algorithm over every size on the first route; the others with XXH3 and SHA-256.
      if (&route != kRoutes && type != HashType::XXH3 && type != HashType::SHA256) continue;
      TFileHasher h;
      ASSERT_EQ(h.SetUp(type, route.use_cache, 0, 0, route.mode), SetUpError::kNone);
      Printed out;
      uint64_t want_bytes = 0, want_files = 0;
      for (size_t size : sizes) {
        const std::vector<uint8_t> data = TestBytes(size);
        const auto path = dir.Write("f" + std::to_string(size), data);
        if (route.drop) {
          ASSERT_TRUE(DropFromCache(path));
        }
        const SysString p = path.native();
        const size_t shown = p.size() - path.filename().native().size();
        ASSERT_TRUE(h.HashFile(p.c_str(), shown)) << route.what << " " << size << " " << out.Take().size();
        const SysString line = out.Take();
        EXPECT_EQ(line, SysString(SYS_TEXT("  ")) + HashTypeName(type) + SYS_TEXT(" <") +
                            Widen(OneShot(type, data)) + SYS_TEXT(">: ") + path.filename().native() +
                            SYS_TEXT("\n"))
            << route.what << " size " << size;
        // An empty file gets its line but is not counted.
        if (size) ++want_files;
        want_bytes += size;
      }
      EXPECT_EQ(h.files(), want_files);
      EXPECT_EQ(h.bytes(), want_bytes);
    }
  }
}

TEST(FileHasher, SparseFileAboveFourGiB) {
  TempDir dir;
  const auto path = dir.path() / "sparse";
  const uint64_t size = (uint64_t{4} << 30) + 12345;
  const std::vector<uint8_t> tail = TestBytes(5000);
  {
    std::fstream f(path, std::ios::binary | std::ios::out);
    f.close();
    std::filesystem::resize_file(path, size);
    f.open(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(size - tail.size()));
    f.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  }
  // The expected digest, streamed over the same zeros and tail.
  XXH3_state_t* s = XXH3_createState();
  XXH3_128bits_reset(s);
  const std::vector<uint8_t> zeros(1 << 20);
  for (uint64_t left = size - tail.size(); left;) {
    const size_t n = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
    XXH3_128bits_update(s, zeros.data(), n);
    left -= n;
  }
  XXH3_128bits_update(s, tail.data(), tail.size());
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits_digest(s));
  XXH3_freeState(s);

  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
  Printed out;
  ASSERT_TRUE(h.HashFile(path.native().c_str(), 0));
  EXPECT_NE(out.Take().find(Widen(Hex(c.digest, 16))), SysString::npos);
  EXPECT_EQ(h.bytes(), size);
}

// Windows opens a file for reading with readers-only sharing, so nobody can change it while it
// is read; elsewhere a change is possible, and the hasher must notice it.
#ifdef _WIN32
constexpr bool kChangeRefusedWhileRead = true;
#else
constexpr bool kChangeRefusedWhileRead = false;
#endif

TEST(FileHasher, FileChangedWhileReadEndsInReadSizeErrorOrCannotChange) {
  struct Row {
    const char* what;
    size_t size;
    long long change;  // bytes added (positive) or cut (negative) after sizing
    long long read;
  };
  const Row rows[] = {
      {"shortened", 3 << 20, -(1 << 20), 2 << 20},
      {"shortened to nothing", 100000, -100000, 0},
      {"grown into the last request", 40000, 1000, 41000},
  };
  for (const Route& route : kRoutes) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << route.what << ", " << r.what);
      TempDir dir;
      const std::vector<uint8_t> data = TestBytes(r.size);
      const auto path = dir.Write("changing", data);
      if (route.drop) {
        ASSERT_TRUE(DropFromCache(path));
      }
      const uintmax_t changed_size = static_cast<uintmax_t>(static_cast<long long>(r.size) + r.change);
      TFileHasher h;
      ASSERT_EQ(h.SetUp(HashType::SHA256, route.use_cache, 0, 0, route.mode), SetUpError::kNone);
      bool resized = false;
      h.after_size_for_test = [&](const SysChar*) {
        std::error_code ec;
        std::filesystem::resize_file(path, changed_size, ec);
        resized = !ec;
      };
      Printed out;
      const bool hashed = h.HashFile(path.native().c_str(), 0);
      EXPECT_EQ(resized, !kChangeRefusedWhileRead);
      if (!resized) {
        // Refused while the hasher held the file: it is whole, and its own bytes were hashed.
        EXPECT_TRUE(hashed);
        EXPECT_EQ(out.Take(), SYS_TEXT("  sha256 <") + Widen(OneShot(HashType::SHA256, data)) + SYS_TEXT(">: ") +
                                path.native() + SYS_TEXT("\n"));
        EXPECT_EQ(std::filesystem::file_size(path), r.size);
        EXPECT_EQ(h.files(), 1u);
        EXPECT_EQ(h.bytes(), r.size);
        // Nothing else stood in the way: with the hasher done, the same change goes through.
        std::error_code ec;
        std::filesystem::resize_file(path, changed_size, ec);
        EXPECT_FALSE(ec) << ec.message();
        continue;
      }
      EXPECT_FALSE(hashed);
      const std::string want = "read size err (" + std::to_string(r.read) + " of " + std::to_string(r.size) + ") in \"";
      EXPECT_EQ(out.Take(), Widen(want) + path.native() + SYS_TEXT("\"\n"));
      EXPECT_EQ(h.files(), 0u);
      EXPECT_EQ(h.bytes(), 0u);
    }
  }
}

TEST(FileHasher, AFailureLineNamesTheFileAsItsFormDoes) {
  TempDir dir;
  const SysString path = (dir.path() / "absent").native();
  const size_t name_at = path.size() - 6;  // where "absent" starts
  const SysString prefix = SysString(SYS_TEXT("typed")) + kPathSep;
  const SysString listed = SYS_TEXT("as/listed");
  struct Row {
    OutputFormat format;
    const SysString* failure_name;
    SysString shown;
  };
  const Row rows[] = {
      {OutputFormat::kVorsum, nullptr, SYS_TEXT("absent")},      // under its directory's header
      {OutputFormat::kGnu, nullptr, SYS_TEXT("typed/absent")},   // as the list line would: '/' between
      {OutputFormat::kBsd, nullptr, SYS_TEXT("typed/absent")},
      {OutputFormat::kVorsum, &listed, SYS_TEXT("as/listed")},   // a check: as its list names it
  };
  for (const Row& r : rows) {
    TFileHasher h;
    ASSERT_EQ(h.SetUp(HashType::MD5, false, 0, 0), SetUpError::kNone);
    h.set_format(r.format);
    h.set_shown_path(&prefix, name_at);
    h.set_failure_name(r.failure_name);
    std::vector<SysString> lines, side;
    h.set_output(&lines, &side);
    EXPECT_FALSE(h.HashFile(path.c_str(), name_at));
    const SysString want = SYS_TEXT("Can't open \"") + r.shown + SYS_TEXT("\" (") + ErrorCodeText(2) + SYS_TEXT(")\n");
    EXPECT_EQ(side, std::vector<SysString>{want});
    EXPECT_TRUE(lines.empty());
  }
}

TEST(FileHasher, MissingFileIsReportedAndNotCounted) {
  TempDir dir;
  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::MD5, false, 0, 0), SetUpError::kNone);
  Printed out;
  const auto missing = dir.path() / "absent";
  EXPECT_FALSE(h.HashFile(missing.native().c_str(), 0));
  // 2 is "file not found" on both systems.
  EXPECT_EQ(out.Take(), SYS_TEXT("Can't open \"") + missing.native() + SYS_TEXT("\" (") + ErrorCodeText(2) + SYS_TEXT(")\n"));
  // The next file starts from a clean digest.
  const auto ok = dir.Write("abc", {'a', 'b', 'c'});
  EXPECT_TRUE(h.HashFile(ok.native().c_str(), ok.native().size() - 3));
  EXPECT_EQ(out.Take(), SYS_TEXT("  md5 <900150983cd24fb0d6963f7d28e17f72>: abc\n"));
  EXPECT_EQ(h.files(), 1u);
}

TEST(FileHasher, DigestFileKeepsItsFailureLineForTheCaller) {
  TempDir dir;
  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::MD5, false, 0, 0), SetUpError::kNone);
  Printed out;
  const auto missing = dir.path() / "absent";
  uint8_t digest[kMaxDigestSize];
  int open_error = 0;
  SysString kept;
  EXPECT_FALSE(h.DigestFile(missing.native().c_str(), 0, digest, &open_error, &kept));
  EXPECT_EQ(open_error, 2);
  EXPECT_TRUE(out.lines().empty());  // nothing printed: the caller prints it in its own order
  EXPECT_FALSE(h.HashFile(missing.native().c_str(), 0));
  EXPECT_EQ(out.Take(), kept);  // the very line a plain run prints
  h.set_report_failures(false);
  EXPECT_FALSE(h.HashFile(missing.native().c_str(), 0));
  EXPECT_TRUE(out.lines().empty());
  const auto ok = dir.Write("abc", {'a', 'b', 'c'});
  EXPECT_TRUE(h.DigestFile(ok.native().c_str(), 0, digest, &open_error, &kept));
  EXPECT_EQ(kept, SysString());
  EXPECT_EQ(digest[0], 0x90);
}

TEST(FileHasher, VerboseShowsTheReadPlan) {
  TempDir dir;
  const auto path = dir.Write("f", TestBytes(3 << 20));
  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
  Printed out;
  verbose = true;
  h.HashFile(path.native().c_str(), 0);
  verbose = false;
  ASSERT_FALSE(out.lines().empty());
  EXPECT_EQ(out.lines()[0], SYS_TEXT("  io_unit=512KB ovl=6\n"));
}

// A read pool the system refuses: where it is reserved when the run is set up, the set-up fails;
// where it is reserved by the first file that needs it, small files before go on, and that file
// ends without a line of its own, its hasher telling why for the run to end on, uncounted.
TEST(FileHasher, ReadPoolRefusedAtSetUpOrByTheFirstFileThatNeedsIt) {
  TempDir dir;
  const auto small = dir.Write("small", {'a', 'b', 'c'});
  const auto large = dir.Write("large", TestBytes(3 << 20));
  TFileHasher h;
  h.refuse_pool_for_test = true;
  const SetUpError set_up = h.SetUp(HashType::MD5, false, 0, 0);
  if (!kPlatformLazyPool) {
    EXPECT_EQ(set_up, SetUpError::kNoPool);
    return;
  }
  ASSERT_EQ(set_up, SetUpError::kNone);
  Printed out;
  EXPECT_TRUE(h.HashFile(small.native().c_str(), small.native().size() - 5));
  EXPECT_EQ(out.Take(), SYS_TEXT("  md5 <900150983cd24fb0d6963f7d28e17f72>: small\n"));
  EXPECT_EQ(h.SetUpFailure(), SysString());
  EXPECT_FALSE(h.HashFile(large.native().c_str(), 0));
  EXPECT_EQ(out.Take(), SysString());
  EXPECT_EQ(h.SetUpFailure(), SYS_TEXT("Can't reserve the read pool (8388608 bytes)\n"));
  EXPECT_EQ(h.files(), 1u);
  EXPECT_EQ(h.bytes(), 3u);
  // Granted on a later try, the pool serves as ever.
  EXPECT_TRUE(h.HashFile(large.native().c_str(), 0));
  EXPECT_EQ(h.SetUpFailure(), SysString());
  EXPECT_EQ(h.files(), 2u);
}

TEST(FileHasher, SetUpRejectsReadSettingsThatCannotWork) {
  struct Row {
    uint32_t io_unit, ovl;
    SetUpError want;
  };
  const Row rows[] = {
      {0, 0, SetUpError::kNone},                    // 1 MiB × 8
      {32768, 1, SetUpError::kNone},
      {65536, 3, SetUpError::kNone},
      {1000, 8, SetUpError::kBadIoUnit},            // below 32 KiB
      {98304, 8, SetUpError::kBadIoUnit},           // 96 KiB: not a power of two
      {32768 + 1, 8, SetUpError::kBadIoUnit},
      {1u << 30, 1, SetUpError::kNone},             // 1 GiB: the largest read one request transfers
      {1u << 31, 1, SetUpError::kBadIoUnit},        // 2 GiB: Linux would cut every such read short
      {1048576, kMaxOvl + 1, SetUpError::kBadOvl},
      {1u << 30, 4, SetUpError::kPoolTooLarge},     // 4 GiB does not fit 32 bits
  };
  for (const Row& r : rows) {
    TFileHasher h;
    EXPECT_EQ(h.SetUp(HashType::XXH3, false, r.io_unit, r.ovl), r.want) << r.io_unit << " " << r.ovl;
  }
}

}  // namespace
