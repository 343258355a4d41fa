// Linux files whose content the kernel makes up as they are read (/proc, /sys): their sizes mean
// nothing, so they are read to their end and digested for what they hold.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/read/file_hasher.h"
#include "support/console.h"
#include "support/globals.h"
#include "test_files.h"

namespace {

std::string HexOf(HashType type, const std::vector<uint8_t>& data) {
  TMessageDigest d;
  (void)d.Init(type);
  (void)d.Update(data.data(), data.size());
  uint8_t out[kMaxDigestSize];
  (void)d.Final(out);
  // Two digits a byte and a terminating zero, which the std::string made on return needs to find
  // the end: an MD5 digest of 16 bytes gives 32 characters.
  char hex[2 * kMaxDigestSize + 1];
  BinToHexW(out, DigestSize(type), hex);
  return hex;
}

// Reads until the stream ends and never asks for a size, which would be 0 for a /proc file. A file
// that can't be opened gives an empty vector, which the caller must check for.
std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Files whose content does not change between two reads; sized 0 (proc) or one page (sysfs).
const char* const kStableFiles[] = {"/proc/version", "/proc/sys/kernel/ostype", "/sys/kernel/cpu_byteorder"};

TEST(PseudoFilesPosix, ReadToTheirEndAndDigestedForWhatTheyHold) {
  struct Route {
    const char* what;
    bool use_cache;
    TReadEngine::Mode mode;
  };
  const Route routes[] = {{"uncached, asynchronous", false, TReadEngine::Mode::kAsync},
                          {"cached, asynchronous", true, TReadEngine::Mode::kAsync},
                          {"uncached, synchronous", false, TReadEngine::Mode::kSync}};
  // Counts the files found, so that a system with none of them reports a skip instead of a pass
  // that checked nothing.
  int tried = 0;
  for (const char* path : kStableFiles) {
    if (!std::filesystem::exists(path)) continue;
    ++tried;
    const std::vector<uint8_t> held = ReadAll(path);
    ASSERT_FALSE(held.empty()) << path;
    const std::string name = std::filesystem::path(path).filename();
    for (const Route& route : routes) {
      // A new hasher for each route, so the totals checked below are those of a single file.
      TFileHasher h;
      ASSERT_EQ(h.SetUp(HashType::MD5, route.use_cache, 0, 0, route.mode), SetUpError::kNone);
      Printed out;
      // The second argument is where the name to print starts: "/proc/version" has 13 characters
      // and "version" 7, so 6, and the line shows only "version".
      EXPECT_TRUE(h.HashFile(path, std::string(path).size() - name.size())) << path << ", " << route.what;
      EXPECT_EQ(out.Take(), "  md5 <" + HexOf(HashType::MD5, held) + ">: " + name + "\n") << path << ", " << route.what;
      EXPECT_EQ(h.files(), 1u);
      EXPECT_EQ(h.bytes(), held.size());
    }
  }
  if (!tried) GTEST_SKIP() << "no /proc or /sys here";
}

TEST(PseudoFilesPosix, VerboseShowsOneReadAtATime) {
  if (!std::filesystem::exists("/proc/version")) GTEST_SKIP() << "no /proc here";
  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
  Printed out;
  // A global switch, put back right after the call so that later tests in this process don't print
  // verbose lines too.
  verbose = true;
  h.HashFile("/proc/version", 0);
  verbose = false;
  ASSERT_FALSE(out.lines().empty());
  EXPECT_EQ(out.lines()[0], "  io_unit=1024KB ovl=1\n");
}

TEST(PseudoFilesPosix, RecognisedByTheirFileSystem) {
  TempDir dir;  // the disk's file system: real sizes
  const auto on_disk = dir.Write("f", TestBytes(10));
  const std::filesystem::path on_tmpfs = "/dev/shm/vorsum-pseudo-files-test";  // real sizes too
  // The temporary stream is closed at the end of this statement, so the byte is written before the
  // file is opened below. Without /dev/shm nothing is created and the loop passes over the row.
  if (std::filesystem::is_directory(on_tmpfs.parent_path())) std::ofstream(on_tmpfs) << "x";
  struct Row {
    std::filesystem::path path;
    bool size_known;
  };
  const Row rows[] = {{on_disk, true}, {on_tmpfs, true}, {"/proc/version", false}, {"/sys/kernel/cpu_byteorder", false}};
  TReadEngine engine(1);
  for (const Row& r : rows) {
    if (!std::filesystem::exists(r.path)) continue;
    TReadFile f(engine);
    ASSERT_EQ(f.Open(r.path.c_str(), false), 0) << r.path;
    EXPECT_EQ(f.size_known(), r.size_known) << r.path;
    // Open was asked for uncached reading in every row, so a false here is the file's own choice.
    if (!r.size_known) {
      EXPECT_FALSE(f.direct()) << r.path << ": made-up content comes through the cache";
    }
  }
  // This file lies outside the TempDir and needs its own removal; with an error code given, a file
  // that was never created doesn't throw.
  std::error_code ec;
  std::filesystem::remove(on_tmpfs, ec);
}

}  // namespace
