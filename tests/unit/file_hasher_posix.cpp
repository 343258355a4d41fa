// Linux read paths: O_DIRECT where the file system allows it, the cache where it refuses, and
// nothing but regular files.
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/read/file_hasher.h"
#include "support/console.h"
#include "test_files.h"

namespace {

TEST(ReadFilePosix, DirectWhereAllowedCachedWhereRefused) {
  TempDir dir;  // on the disk's file system
  const auto on_disk = dir.Write("f", TestBytes(100));
  ASSERT_TRUE(DropFromCache(on_disk));  // a file the cache holds whole is read through it
  TReadEngine engine(8);
  TReadFile f(engine);
  ASSERT_EQ(f.Open(on_disk.c_str(), false), 0);
  EXPECT_TRUE(f.direct());
  ASSERT_EQ(f.Open(on_disk.c_str(), true), 0);
  EXPECT_FALSE(f.direct());

  engine.refuse_direct_for_test = true;
  EXPECT_EQ(f.Open(on_disk.c_str(), false), 0);
  EXPECT_FALSE(f.direct());
  f.Close();
}

TEST(ReadFilePosix, CachedFallbackGivesTheSameDigest) {
  TempDir dir;
  const auto path = dir.Write("abc", {'a', 'b', 'c'});
  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::MD5, false, 0, 0), SetUpError::kNone);
  h.engine()->refuse_direct_for_test = true;
  Printed out;
  EXPECT_TRUE(h.HashFile(path.c_str(), path.native().size() - 3));
  EXPECT_EQ(out.Take(), "  md5 <900150983cd24fb0d6963f7d28e17f72>: abc\n");
}

TEST(ReadFilePosix, OnlyRegularFilesAreOpened) {
  TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    const char* what;
    std::filesystem::path path;
  };
  const Row rows[] = {{"fifo without a writer", fifo}, {"directory", dir.path()}, {"device", "/dev/zero"}};
  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
  for (const Row& r : rows) {
    Printed out;
    EXPECT_FALSE(h.HashFile(r.path.c_str(), 0)) << r.what;  // and returns at once
    const std::string printed = out.Take();
    EXPECT_EQ(printed.rfind("Can't open \"", 0), 0u) << r.what << ": " << printed;
  }
}

// The io_uring instances this process holds, by descriptor, each with the number of completions
// it has posted so far (the kernel's count, from /proc), so that a test can see reads go through one.
std::map<std::string, unsigned long> IoUringCompletions() {
  std::map<std::string, unsigned long> rings;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec) != "anon_inode:[io_uring]") continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    unsigned long tail = 0;
    for (std::string line; std::getline(info, line);)
      if (line.rfind("CqTail:", 0) == 0) tail = std::stoul(line.substr(7));
    rings[fd.path().filename().string()] = tail;
  }
  return rings;
}

// Where this system lets a process set up io_uring, the default engine reads through it: the hasher
// makes one ring, on the first file that has several reads to keep in flight around the cache (not
// when it is set up, nor for a small file or one the cache holds), and every read of such a file
// completes through that ring, one completion per block of the read plan. Where it cannot be set
// up, the test says so and stops.
TEST(ReadEnginePosix, AsynchronousReadsGoThroughIoUringWhereItCanBeSetUp) {
  {
    io_uring probe;
    const int e = io_uring_queue_init(8, &probe, 0);
    if (e != 0) GTEST_SKIP() << "io_uring cannot be set up here (" << std::strerror(-e) << "): only plain reads are used";
    io_uring_queue_exit(&probe);
  }
  const auto before = IoUringCompletions();
  TReadEngine sync(8, TReadEngine::Mode::kSync);
  EXPECT_EQ(sync.mode(), TReadEngine::Mode::kSync);
  EXPECT_EQ(IoUringCompletions(), before) << "the synchronous engine made a ring";

  TempDir dir;
  const std::vector<uint8_t> data = TestBytes(3 << 20);
  const auto path = dir.Write("f", data);
  const auto small = dir.Write("s", TestBytes(5000));
  const auto cached = dir.Write("c", TestBytes(2 << 20));
  ASSERT_TRUE(DropFromCache(path));  // cached blocks would be copied from the cache instead
  ASSERT_TRUE(DropFromCache(small));
  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
  ASSERT_EQ(h.engine()->mode(), TReadEngine::Mode::kAsync);
  Printed out;
  const auto new_rings = [&before] {
    auto rings = IoUringCompletions();
    for (const auto& r : before) rings.erase(r.first);
    return rings;
  };
  EXPECT_TRUE(new_rings().empty()) << "a ring made before any file needed it";
  ASSERT_TRUE(h.HashFile(small.c_str(), 0));
  ASSERT_TRUE(h.HashFile(cached.c_str(), 0));
  EXPECT_TRUE(new_rings().empty()) << "a ring made for a file read in one request or through the cache";

  ASSERT_TRUE(h.HashFile(path.c_str(), path.native().size() - 1));
  const auto rings = new_rings();
  ASSERT_EQ(rings.size(), 1u) << "the hasher's engine holds no ring of its own";
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits(data.data(), data.size()));
  std::string hex;
  for (unsigned char b : c.digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  out.Take();
  ASSERT_TRUE(DropFromCache(path));
  ASSERT_TRUE(h.HashFile(path.c_str(), path.native().size() - 1));
  EXPECT_EQ(out.Take(), "  xxh3 <" + hex + ">: f\n");
  EXPECT_EQ(IoUringCompletions()[rings.begin()->first] - rings.begin()->second,
            PlanReads(data.size(), h.io_unit(), h.ovl()).blocks);
}

}  // namespace
