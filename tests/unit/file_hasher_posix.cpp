// Linux read paths: O_DIRECT where the file system allows it, the cache where it refuses, and
// nothing but regular files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/file_hasher.h"
#include "support/console.h"
#include "test_files.h"

namespace {

TEST(ReadFilePosix, DirectWhereAllowedCachedWhereRefused) {
  TempDir dir;  // on the disk's file system
  const auto on_disk = dir.Write("f", TestBytes(100));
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

TEST(ReadEnginePosix, AsynchronousUnlessTheSystemRefuses) {
  TReadEngine async(8), sync(8, TReadEngine::Mode::kSync);
  EXPECT_EQ(sync.mode(), TReadEngine::Mode::kSync);
  if (async.mode() != TReadEngine::Mode::kAsync) GTEST_SKIP() << "io_uring is not available here";
}

}  // namespace
