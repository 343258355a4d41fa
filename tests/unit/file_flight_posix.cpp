// Files in flight on Linux, through io_uring, on files dropped from the cache: the walk prints what
// a walk of one file at a time prints (files flown, files read through the ring, empty files, files
// the cache holds), every descriptor is closed; and the listing thread stays a few listings ahead.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/walk/dir_ahead.h"
#include "app/walk/walk.h"
#include "support/globals.h"
#include "support/path.h"
#include "test_files.h"

namespace {

size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.is_symlink() ? 1 : 0;
  return n;
}

// A clock on which every item the run times takes a millisecond: slow enough for workers.
std::chrono::steady_clock::time_point slow_now;
std::chrono::steady_clock::time_point SlowClock() { return slow_now += std::chrono::milliseconds(1); }

// Walks dir recursively with workers (0: none; negative: that many, started on demand once the
// files prove slow, as --jobs=0 starts them) and files in flight where flight, as the tool does.
std::vector<SysString> WalkLines(const std::filesystem::path& dir, int workers, bool flight, bool* flown) {
  const bool on_demand = workers < 0;
  if (on_demand) workers = -workers;
  Hashers hashers;
  for (int k = 0; k < (workers > 0 ? workers : 1); ++k) {
    hashers.push_back(std::make_unique<TFileHasher>());
    EXPECT_EQ(hashers.back()->SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
    hashers.back()->set_flight_files(flight ? 4 : 0);
  }
  HasherFlights flights(hashers);
  Printed printed;
  {
    TOrderedRun run;
    run.set_flights(flights.list());
    if (on_demand) {
      run.set_clock(&SlowClock);
      run.StartOnDemand(workers);
    } else {
      EXPECT_TRUE(run.Start(workers));
    }
    TDirAhead ahead;
    WalkOutput out;
    out.run = &run;
    out.hash = HashWith(hashers);
    out.fly = FlyWith(hashers);
    out.flights = &flights;
    out.ahead = &ahead;
    SysString buf = dir.native() + "/*";
    buf.resize(kPathBufUnits, 0);
    ResetLastPrintedDir();
    EXPECT_TRUE(WalkPath(out, &buf[0], static_cast<int>(dir.native().size() + 1), 0));
    run.Drain();
    if (on_demand) {
      EXPECT_EQ(run.workers(), workers);
    }
  }
  *flown = false;
  for (const auto& h : hashers) *flown = *flown || h->FlightOn();
  return printed.lines();
}

TEST(FileFlightPosix, FilesDroppedFromTheCacheAreShownAsOneAtATimeShowsThem) {
  TempDir dir;
  std::vector<std::filesystem::path> files;
  for (int d = 0; d < 3; ++d) {
    const std::string sub = "d" + std::to_string(d);
    std::filesystem::create_directories(dir.path() / sub);
    for (int k = 0; k < 40; ++k) {
      // 1 byte to 70 KiB: one request of one or two 32 KiB, and some more than a share (the ring).
      const size_t size = k == 7 ? 0 : 1 + static_cast<size_t>(k) * k * 45 + static_cast<size_t>(d) * 301;
      files.push_back(dir.Write(sub + "/f" + std::to_string(k), TestBytes(size)));
    }
  }
  files.push_back(dir.Write("large", TestBytes(3 << 20)));
  recursive = true;
  bool flown = false;
  const std::vector<SysString> want = WalkLines(dir.path(), 0, false, &flown);  // one at a time, cached
  EXPECT_FALSE(flown);
  ASSERT_EQ(want.size(), 1u + 3 + 3 * 40 + 1);
  const size_t fds = OpenDescriptors();
  // Started on demand, the first worker takes over the flight the walk's own thread kept.
  for (const int workers : {0, 2, -2}) {
    SCOPED_TRACE(workers);
    for (const auto& f : files) ASSERT_TRUE(DropFromCache(f));
    EXPECT_EQ(WalkLines(dir.path(), workers, true, &flown), want);
    EXPECT_TRUE(flown);
    EXPECT_EQ(OpenDescriptors(), fds);
    // Half of them back in the cache: read from there, in their turn, among the others in flight.
    for (size_t k = 0; k < files.size(); k += 2) {
      std::ifstream f(files[k], std::ios::binary);
      std::vector<char> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    for (size_t k = 1; k < files.size(); k += 2) ASSERT_TRUE(DropFromCache(files[k]));
    EXPECT_EQ(WalkLines(dir.path(), workers, true, &flown), want);
    EXPECT_EQ(OpenDescriptors(), fds);
  }
  recursive = false;
}

// Files in flight come with files read from the device, a few in a row, and go once as many from
// the cache make up for them: a tree the cache holds but for a file here and there stays one file
// at a time.
TEST(FileFlightPosix, FilesFromTheDeviceTurnFilesInFlightOnAndFilesFromTheCacheOff) {
  TempDir dir;
  const auto cold = dir.Write("cold", TestBytes(5000));
  const auto warm = dir.Write("warm", TestBytes(5000));
  struct Step {
    int files;
    bool from_device;
    bool flying_after;
  };
  const Step steps[] = {
      {20, false, false},  // from the cache
      {1, true, false},    // one from the device among them
      {20, false, false},
      {1, true, false},    // two in a row
      {1, true, true},
      {15, false, true},   // not yet made up for
      {1, false, false},
      {3, true, true},
  };
  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
  h.set_flight_files(4);
  Printed out;
  int k = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(k++);
    for (int n = 0; n < s.files; ++n) {
      if (s.from_device) {
        ASSERT_TRUE(DropFromCache(cold));
      }
      ASSERT_TRUE(h.HashFile((s.from_device ? cold : warm).c_str(), 0));
    }
    EXPECT_EQ(h.FlightOn(), s.flying_after);
  }
}

TEST(DirAhead, ListsTheWalksNextDirectoriesAndNoFurtherAheadThanItMay) {
  TempDir dir;
  const int subdirs = 20;
  for (int k = 0; k < subdirs; ++k) std::filesystem::create_directories(dir.path() / ("s" + std::to_string(k)) / "t");
  SysString root = dir.path().native() + "/*";
  const auto wait_for = [](TDirAhead& ahead, uint64_t n) {
    // Bounded, so that a listing thread that stopped short fails the test instead of hanging it.
    for (int k = 0; k < 10000 && ahead.listed() < n; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ahead.listed();
  };
  TDirAhead ahead;
  ahead.Begin(root.c_str(), static_cast<int>(dir.path().native().size() + 1), true);
  ahead.Walked(std::chrono::microseconds(10));  // from the cache: no thread
  ahead.Walked(TDirAhead::kSlowListing);  // waited for the device, but no file has been read from it
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ahead.listed(), 0u);
  ahead.Files(true, false);  // now they are: the thread starts
  EXPECT_EQ(wait_for(ahead, 2 + TDirAhead::kAhead), 2 + TDirAhead::kAhead);
  for (int k = 0; k < 10000 && !ahead.waiting(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ahead.waiting());  // and waits for the walk there
  EXPECT_EQ(ahead.listed(), 2 + TDirAhead::kAhead);
  ahead.Walked(TDirAhead::kSlowListing);
  const uint64_t all = 1 + 2 * subdirs;  // the root, each s and its t
  for (uint64_t k = 3; k < all; ++k) ahead.Walked(std::chrono::microseconds(10));
  EXPECT_EQ(wait_for(ahead, all), all);
  ahead.End();
}  // joined while it waits for a root

}  // namespace
