// Linux: blocks the page cache holds are copied from it, the rest still read around it; the read
// pool on transparent huge pages where the system gives them, and working where it refuses.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/read/file_hasher.h"
#include "support/vbuf.h"
#include "test_files.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;

std::string Xxh3Line(const std::vector<uint8_t>& data, const std::string& name) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits(data.data(), data.size()));
  std::string hex;
  for (unsigned char b : c.digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return "  xxh3 <" + hex + ">: " + name + "\n";
}

// Which pages of the file the page cache holds, one flag per page (the file's owner is told the
// truth).
std::vector<bool> Resident(const std::filesystem::path& path, size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<bool> out;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return out;
  std::vector<unsigned char> vec((size + page - 1) / page);
  if (mincore(map, size, vec.data()) == 0)
    for (unsigned char v : vec) out.push_back(v & 1);
  munmap(map, size);
  return out;
}

size_t Count(const std::vector<bool>& v, size_t from, size_t to) {
  size_t n = 0;
  for (size_t k = from; k < to && k < v.size(); ++k) n += v[k];
  return n;
}

// Bytes this process has had the storage layer fetch so far, or -1 where the system keeps no count.
int64_t DeviceReadBytes() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.rfind("read_bytes:", 0) == 0) return std::stoll(line.substr(11));
  return -1;
}

// Leaves in the page cache the MiB k of the file for every bit k set in mib, nothing more.
void CacheOnly(const std::filesystem::path& path, uint32_t mib) {
  ASSERT_TRUE(DropFromCache(path));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);  // no read-ahead past what is asked for
  std::vector<uint8_t> buf(kMiB);
  for (uint64_t k = 0; k < 32; ++k) {
    if (mib >> k & 1) {
      ASSERT_EQ(pread(fd, buf.data(), kMiB, static_cast<off_t>(k * kMiB)), static_cast<ssize_t>(kMiB));
    }
  }
  close(fd);
}

// With the default settings, a file is read from the device only where the cache does not hold
// it: a cached file costs no device read, an uncached one is read around the cache (which
// stays empty of it), and a partly cached one is read from the device for the rest only. So on
// both read engines, and whether the system answers through cachestat or (older kernels)
// through mincore on a mapping.
TEST(ReadCachePosix, CachedBlocksComeFromTheCacheTheRestFromTheDevice) {
  TempDir dir;
  const uint64_t size = 16 * kMiB;
  const std::vector<uint8_t> data = TestBytes(size);
  const auto path = dir.Write("f", data);
  ASSERT_TRUE(DropFromCache(path));  // a file the cache holds whole is read through it
  {
    TReadEngine engine(8);
    TReadFile probe(engine);
    ASSERT_EQ(probe.Open(path.c_str(), false), 0);
    if (!probe.direct()) GTEST_SKIP() << "the temporary folder's file system refuses uncached reads";
  }
  if (DeviceReadBytes() < 0) GTEST_SKIP() << "this system keeps no count of device reads (/proc/self/io)";
  CacheOnly(path, 0u);
  if (Count(Resident(path, size), 0, size) != 0) GTEST_SKIP() << "the system keeps the file cached";
  {
    TReadEngine engine(8);
    TReadFile probe(engine);
    ASSERT_EQ(probe.Open(path.c_str(), false), 0);
  }

  const size_t pages = size / static_cast<size_t>(sysconf(_SC_PAGESIZE));
  struct Row {
    const char* what;
    uint32_t mib;  // bit k: the file's MiB k is in the cache before the run
  };
  // 1 MiB reads, 8 to a batch: cached blocks before, among and after uncached ones.
  const Row rows[] = {{"nothing cached", 0u},
                      {"first 3 MiB cached", 0x7u},
                      {"every other MiB cached", 0xaaaau},
                      {"last 3 MiB of each batch cached", 0xe0e0u},
                      {"all cached", 0xffffu}};
  struct Way {
    const char* what;
    TReadEngine::Mode mode;
    bool no_cachestat;
  };
  const Way ways[] = {{"asynchronous", TReadEngine::Mode::kAsync, false},
                      {"synchronous", TReadEngine::Mode::kSync, false},
                      {"asynchronous, asked by mincore", TReadEngine::Mode::kAsync, true}};
  // The system may page out cached pages of its own accord at any moment (a proactive reclaim
  // of pages it takes for cold does so here, a few at a time), which looks like the tool reading
  // a cached block from the device (or through the cache, which fetches the lost pages again) or
  // taking it out of the cache. So a row whose cached blocks lost pages before it ran, or whose
  // device reads or cache afterwards are not as they should be, is run again: the system's
  // reclaim does not strike one row five times over, while a tool at fault is wrong every time.
  constexpr int kAttempts = 5;
  const size_t mib_pages = pages / 16;
  for (const Way& way : ways) {
    const TReadEngine::Mode mode = way.mode;
    for (const Row& r : rows) {
      const std::string what = std::string(r.what) + ", " + way.what;
      uint64_t cached = 0;
      for (int k = 0; k < 16; ++k) cached += (r.mib >> k & 1) * kMiB;
      // Whether every page of the cached blocks is still there.
      auto kept = [&](const std::vector<bool>& resident) {
        for (int k = 0; k < 16; ++k)
          if ((r.mib >> k & 1) && Count(resident, k * mib_pages, (k + 1) * mib_pages) != mib_pages) return false;
        return true;
      };
      for (int attempt = 1;; ++attempt) {
        CacheOnly(path, r.mib);
        if (attempt < kAttempts && !kept(Resident(path, size))) continue;
        ASSERT_EQ(Count(Resident(path, size), 0, pages), cached / kMiB * mib_pages) << what;
        TFileHasher h;
        ASSERT_EQ(h.SetUp(HashType::XXH3, false, 0, 0, mode), SetUpError::kNone);
        h.engine()->no_cachestat_for_test = way.no_cachestat;
        Printed out;
        const int64_t before = DeviceReadBytes();
        ASSERT_TRUE(h.HashFile(path.c_str(), path.native().size() - 1)) << what;
        const int64_t fetched = DeviceReadBytes() - before;
        EXPECT_EQ(out.Take(), Xxh3Line(data, "f")) << what;
        EXPECT_EQ(h.bytes(), size) << what;
        // The uncached part came from the device, once; the cached part did not.
        const int64_t least = static_cast<int64_t>(size - cached);
        const int64_t below = cached == size ? 1 : least + static_cast<int64_t>(kMiB);
        // Reading put nothing into the cache, and took nothing out of it.
        const std::vector<bool> after = Resident(path, size);
        bool as_before = true;
        for (int k = 0; k < 16; ++k)
          as_before &= Count(after, k * mib_pages, (k + 1) * mib_pages) == (r.mib >> k & 1) * mib_pages;
        if (attempt < kAttempts && !(fetched >= least && fetched < below && as_before)) continue;
        EXPECT_GE(fetched, least) << what;
        EXPECT_LT(fetched, below) << what;
        for (int k = 0; k < 16; ++k)
          EXPECT_EQ(Count(after, k * mib_pages, (k + 1) * mib_pages), (r.mib >> k & 1) * mib_pages)
              << what << ", MiB " << k;
        break;
      }
    }
  }
}

// The memory of [addr, addr + 1) as /proc/self/smaps shows it: its mapping's permissions and the
// named fields in kB.
struct Mapping {
  bool found = false;
  std::string perms;
  uint64_t start = 0, end = 0;
  long anon_huge_kb = -1;
  long thp_eligible = -1;
};
Mapping MappingAt(const void* addr) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  std::ifstream smaps("/proc/self/smaps");
  Mapping m;
  bool in = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && line.find(':') > line.find(' ')) {
      if (in) break;
      in = a >= lo && a < hi;
      if (in) m = Mapping{true, perms, lo, hi, -1, -1};
      continue;
    }
    if (!in) continue;
    if (line.rfind("AnonHugePages:", 0) == 0) m.anon_huge_kb = std::stol(line.substr(14));
    if (line.rfind("THPeligible:", 0) == 0) m.thp_eligible = std::stol(line.substr(12));
  }
  return m;
}

std::string ThpMode() {
  std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string all;
  std::getline(f, all);
  const size_t open = all.find('['), close = all.find(']');
  return open == std::string::npos || close == std::string::npos ? "" : all.substr(open + 1, close - open - 1);
}

int RefuseAdvice(void*, size_t, int) {
  errno = EINVAL;
  return -1;
}

// The read pool keeps its promises whether or not huge pages are to be had: it starts on a
// huge-page boundary, commits within its limit, keeps the page past it inaccessible, and the
// ring reads through it to the right digest. With the advice taken it lies on huge pages (where
// the system has any free); with the advice refused, on ordinary ones. It is reserved by the
// first file that needs more than a small read: a small file never touches it.
TEST(ReadPoolPosix, OnHugePagesWhereGivenWorkingWhereRefused) {
  TempDir dir;
  const std::vector<uint8_t> data = TestBytes(12 * kMiB + 12345);
  const auto path = dir.Write("f", data);
  const std::vector<uint8_t> small_data = TestBytes(kSmallReads);
  const auto small = dir.Write("s", small_data);
  const std::string mode = ThpMode();
  struct Row {
    const char* what;
    bool refuse;
  };
  for (const Row& r : {Row{"advice taken", false}, Row{"advice refused", true}}) {
    vm_advise_for_test = r.refuse ? RefuseAdvice : nullptr;
    TFileHasher h;
    ASSERT_EQ(h.SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone) << r.what;
    EXPECT_EQ(h.pool().buf(), nullptr) << r.what << ": reserved before a file needed it";
    Printed out;
    ASSERT_TRUE(DropFromCache(small));
    ASSERT_TRUE(h.HashFile(small.c_str(), small.native().size() - 1)) << r.what;
    EXPECT_EQ(out.Take(), Xxh3Line(small_data, "s")) << r.what;
    EXPECT_EQ(h.pool().buf(), nullptr) << r.what << ": reserved for a small file";
    ASSERT_TRUE(DropFromCache(path));
    ASSERT_TRUE(h.HashFile(path.c_str(), path.native().size() - 1)) << r.what;
    vm_advise_for_test = nullptr;
    EXPECT_EQ(out.Take(), Xxh3Line(data, "f")) << r.what;
    const VBuf& pool = h.pool();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.buf()) % (2 * kMiB), 0u) << r.what;
    ASSERT_EQ(pool.size(), 8 * kMiB) << r.what;

    const Mapping used = MappingAt(pool.buf());
    ASSERT_TRUE(used.found) << r.what;
    EXPECT_EQ(used.perms.substr(0, 2), "rw") << r.what;
    EXPECT_GE(used.end, reinterpret_cast<uintptr_t>(pool.buf()) + pool.size()) << r.what;
    const Mapping guard = MappingAt(pool.buf() + pool.max_size());
    ASSERT_TRUE(guard.found) << r.what;
    EXPECT_EQ(guard.perms.substr(0, 3), "---") << r.what << ": the page past the pool is open";

    if (mode.empty() || mode == "never") {
      std::printf("[  NOTE    ] transparent huge pages are %s here: huge-page checks skipped\n",
                  mode.empty() ? "not built in" : "disabled");
      continue;
    }
    if (r.refuse) {
      if (mode == "madvise") {
        EXPECT_EQ(used.anon_huge_kb, 0) << r.what;
      }
      continue;
    }
    EXPECT_EQ(used.thp_eligible, 1) << r.what << ": the pool is not advised onto huge pages";
    if (used.anon_huge_kb == 0) {
      std::printf("[  NOTE    ] the system had no huge page free: page size not checked\n");
      continue;
    }
    EXPECT_EQ(used.anon_huge_kb, static_cast<long>(pool.size() / 1024)) << r.what;
  }
}

}  // namespace
