// The order of a run that hashes several files at once: workers finish files in reverse order, or
// files kept in flight end latest first, one file fails, and the lines must come out as a
// one-at-a-time run prints them, with the work done ahead of a failure that ends its listing never
// shown nor counted. Once the run is stopped (standard output could not be written), nothing more
// is started or shown.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "app/walk/dir_enum.h"
#include "app/walk/walk.h"
#include "digest/message_digest.h"
#include "fake_flight.h"
#include "run_fixture.h"
#include "support/error_text.h"
#include "support/globals.h"
#include "support/path.h"
#include "test_files.h"

namespace {

#ifdef _WIN32
const SysString kTop = L"\\\\?\\C:\\top\\";
const int kDisplayOffset = 4;  // the long-path prefix
#else
const SysString kTop = "/top/";
const int kDisplayOffset = 0;
#endif
const SysString kShownTop = kTop.substr(static_cast<size_t>(kDisplayOffset));

// The files in walk order: top's files, then s1's, then s2's.
const std::vector<SysString> kWalkOrder = {SYS_TEXT("a"), SYS_TEXT("b"), SYS_TEXT("c"), SYS_TEXT("d"),
                                           SYS_TEXT("e"), SYS_TEXT("x"), SYS_TEXT("y"), SYS_TEXT("z")};

// top holds a, b, s1/, c, d, s2/, e in the system's order: s1 is found before c, s2 after d.
bool Listing(const SysChar* dir, const SysChar*, std::vector<FakeDirEntry>* entries) {
  const SysString d(dir);
  auto add = [entries](std::initializer_list<std::pair<const SysChar*, bool>> list) {
    for (const auto& e : list) entries->push_back(FakeDirEntry{e.first, e.second});
  };
  if (d == kTop)
    add({{SYS_TEXT("a"), false}, {SYS_TEXT("b"), false}, {SYS_TEXT("s1"), true}, {SYS_TEXT("c"), false},
         {SYS_TEXT("d"), false}, {SYS_TEXT("s2"), true}, {SYS_TEXT("e"), false}});
  else if (d == kTop + SYS_TEXT("s1") + kPathSep)
    add({{SYS_TEXT("x"), false}, {SYS_TEXT("y"), false}});
  else if (d == kTop + SYS_TEXT("s2") + kPathSep)
    add({{SYS_TEXT("z"), false}});
  else
    return false;
  return true;
}

// Hashes nothing: a file's line names it, and the one named fails. With reverse set, a file is
// finished only once every file after it in walk order is, so the output has to wait for all.
class FakeHasher {
 public:
  FakeHasher(SysString failing, bool reverse) : failing_(std::move(failing)), reverse_(reverse) {}

  void Hash(const FileJob& job, FileOutcome* outcome) {
    const SysString name = job.path.substr(job.display_offset);
    size_t rank = 0;
    while (rank < kWalkOrder.size() && kWalkOrder[rank] != name) ++rank;
    std::unique_lock<std::mutex> lock(mu_);
    if (reverse_)
      cv_.wait(lock, [&] {
        for (size_t later = rank + 1; later < kWalkOrder.size(); ++later)
          if (!finished_.count(later)) return false;
        return true;
      });
    if (name == failing_) {
      outcome->lines.push_back(SYS_TEXT("Can't open \"") + name + SYS_TEXT("\" (5)\n"));
    } else {
      outcome->lines.push_back(SYS_TEXT("  fake <") + name + SYS_TEXT(">: ") + name + SYS_TEXT("\n"));
      outcome->ok = true;
      outcome->files = 1;
      outcome->bytes = 10;
    }
    finished_.insert(rank);
    hashed_.insert(name);
    cv_.notify_all();
  }

  std::set<SysString> hashed() {
    std::lock_guard<std::mutex> lock(mu_);
    return hashed_;
  }

 private:
  const SysString failing_;
  const bool reverse_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<size_t> finished_;
  std::set<SysString> hashed_;
};

SysString Header(const SysString& sub) {
  return kShownTop + sub + (sub.empty() ? SysString() : SysString(1, kPathSep)) + SYS_TEXT(" :\n");
}
SysString Line(const SysChar* name) { return SYS_TEXT("  fake <") + SysString(name) + SYS_TEXT(">: ") + name + SYS_TEXT("\n"); }
SysString Failed(const SysChar* name) { return SYS_TEXT("Can't open \"") + SysString(name) + SYS_TEXT("\" (5)\n"); }

TEST(OrderedWalk, FilesFinishedInReverseAreShownInWalkOrderAndWorkAheadOfAFailureIsDropped) {
  struct Row {
    const char* what;
    const SysChar* failing;
    bool stop_on_error;
    std::vector<SysString> shown;
    uint64_t files;
  };
  const Row rows[] = {
      {"c fails: d and e are dropped, and s2, found after it; s1, found before, is walked", SYS_TEXT("c"), true,
       {Header(SYS_TEXT("")), Line(SYS_TEXT("a")), Line(SYS_TEXT("b")), Failed(SYS_TEXT("c")), Header(SYS_TEXT("s1")),
        Line(SYS_TEXT("x")), Line(SYS_TEXT("y"))},
       4},
      {"x fails: only the rest of s1 is dropped", SYS_TEXT("x"), true,
       {Header(SYS_TEXT("")), Line(SYS_TEXT("a")), Line(SYS_TEXT("b")), Line(SYS_TEXT("c")), Line(SYS_TEXT("d")),
        Line(SYS_TEXT("e")), Header(SYS_TEXT("s1")), Failed(SYS_TEXT("x")), Header(SYS_TEXT("s2")), Line(SYS_TEXT("z"))},
       6},
      {"a fails first: its header still comes first; both subdirectories were found after it", SYS_TEXT("a"), true,
       {Header(SYS_TEXT("")), Failed(SYS_TEXT("a"))},
       0},
      {"non-stop: everything, the failure in its place", SYS_TEXT("c"), false,
       {Header(SYS_TEXT("")), Line(SYS_TEXT("a")), Line(SYS_TEXT("b")), Failed(SYS_TEXT("c")), Line(SYS_TEXT("d")),
        Line(SYS_TEXT("e")), Header(SYS_TEXT("s1")), Line(SYS_TEXT("x")), Line(SYS_TEXT("y")), Header(SYS_TEXT("s2")),
        Line(SYS_TEXT("z"))},
       7},
  };
  dir_listing_for_test = Listing;
  recursive = true;
  for (const Row& r : rows) {
    // One at a time first (what the others must match), then with a worker for every file, each
    // held until all later ones are done.
    for (const int workers : {0, static_cast<int>(kWalkOrder.size())}) {
      SCOPED_TRACE(std::string(r.what) + (workers ? ", workers in reverse" : ", one at a time"));
      stop_on_error = r.stop_on_error;
      run_failed = false;
      ResetLastPrintedDir();
      FakeHasher fake(r.failing, workers > 0);
      TestRun t(workers);
      t.out.hash = [&fake](int, const FileJob& job, FileOutcome* outcome) { fake.Hash(job, outcome); };
      SysString buf = kTop + SYS_TEXT("*");
      buf.resize(kPathBufUnits, 0);
      Printed printed;
      EXPECT_TRUE(WalkPath(t.out, &buf[0], static_cast<int>(kTop.size()), kDisplayOffset));
      t.run.Drain();
      EXPECT_EQ(printed.lines(), r.shown);
      EXPECT_EQ(t.out.files, r.files);  // dropped work is not counted
      EXPECT_EQ(t.out.bytes, 10 * r.files);
      EXPECT_TRUE(run_failed);
      if (workers) {
        // Nothing was known to fail until the last file was done: every file was hashed ahead.
        EXPECT_EQ(fake.hashed().size(), kWalkOrder.size());
      }
    }
  }
  dir_listing_for_test = nullptr;
  recursive = false;
  stop_on_error = true;
  run_failed = false;
  ResetLastPrintedDir();
}

// A run whose hashers keep files in flight on scripted sources, as the tool sets it up.
struct FlightRun {
  FlightRun(int workers, const std::map<SysString, FakeFlightSource::File>& files) {
    for (int k = 0; k < (workers > 0 ? workers : 1); ++k) {
      hashers.push_back(std::make_unique<TFileHasher>());
      EXPECT_EQ(hashers.back()->SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
      auto source = std::make_unique<FakeFlightSource>(files);
      sources.push_back(source.get());
      hashers.back()->set_flight_source_for_test(std::move(source), 4);
    }
    flights = std::make_unique<HasherFlights>(hashers);
    run.set_flights(flights->list());
    EXPECT_TRUE(run.Start(workers));
    out.run = &run;
    out.hash = HashWith(hashers);
    out.fly = FlyWith(hashers);
    out.flights = flights.get();
  }
  Hashers hashers;
  std::vector<FakeFlightSource*> sources;
  std::unique_ptr<HasherFlights> flights;
  TOrderedRun run;
  WalkOutput out;
};

std::vector<uint8_t> Content(const SysString& name) {
  std::vector<uint8_t> c;
  for (int k = 0; k < 300; ++k) c.insert(c.end(), name.begin(), name.end());
  return c;
}

SysString Digested(const SysChar* name) {
  TMessageDigest d(HashType::XXH3);
  const std::vector<uint8_t> c = Content(name);
  uint8_t out[kMaxDigestSize];
  d.Update(c.data(), c.size());
  d.Final(out);
  SysChar hex[2 * kMaxDigestSize + 1];
  BinToHexW(out, DigestSize(HashType::XXH3), hex);
  return SYS_TEXT("  xxh3 <") + SysString(hex) + SYS_TEXT(">: ") + name + SYS_TEXT("\n");
}

TEST(OrderedWalk, FilesInFlightEndingOutOfOrderAreShownInWalkOrderAndWhatFollowsAFailureIsDropped) {
  const SysString read_failed = SYS_TEXT("ReadFile err (") + ErrorCodeText(5) + SYS_TEXT(") in \"c\"\n");
  const SysString open_failed = SYS_TEXT("Can't open \"x\" (") + ErrorCodeText(13) + SYS_TEXT(")\n");
  struct Row {
    const char* what;
    bool read_fails;  // c's read fails, else x's open
    bool stop_on_error;
    std::vector<SysString> shown;
    uint64_t files;
  };
  const auto L = [](const SysChar* n) { return Digested(n); };
  const Row rows[] = {
      {"c's read fails: d and e are dropped though read ahead, and s2; s1 is walked", true, true,
       {Header(SYS_TEXT("")), L(SYS_TEXT("a")), L(SYS_TEXT("b")), read_failed, Header(SYS_TEXT("s1")),
        L(SYS_TEXT("x")), L(SYS_TEXT("y"))},
       4},
      {"x's open fails: only the rest of s1 is dropped", false, true,
       {Header(SYS_TEXT("")), L(SYS_TEXT("a")), L(SYS_TEXT("b")), L(SYS_TEXT("c")), L(SYS_TEXT("d")),
        L(SYS_TEXT("e")), Header(SYS_TEXT("s1")), open_failed, Header(SYS_TEXT("s2")), L(SYS_TEXT("z"))},
       6},
      {"non-stop: everything, the failure in its place", true, false,
       {Header(SYS_TEXT("")), L(SYS_TEXT("a")), L(SYS_TEXT("b")), read_failed, L(SYS_TEXT("d")), L(SYS_TEXT("e")),
        Header(SYS_TEXT("s1")), L(SYS_TEXT("x")), L(SYS_TEXT("y")), Header(SYS_TEXT("s2")), L(SYS_TEXT("z"))},
       7},
  };
  dir_listing_for_test = Listing;
  recursive = true;
  for (const Row& r : rows) {
    std::map<SysString, FakeFlightSource::File> files;
    for (const SysString& n : kWalkOrder) {
      const SysString dir = n == SYS_TEXT("x") || n == SYS_TEXT("y") ? kTop + SYS_TEXT("s1") + kPathSep
                            : n == SYS_TEXT("z")                      ? kTop + SYS_TEXT("s2") + kPathSep
                                                                      : kTop;
      FakeFlightSource::File f{Content(n)};
      if (n == SYS_TEXT("c") && r.read_fails) f.read_error = 5;
      if (n == SYS_TEXT("x") && !r.read_fails) f.open_error = 13;
      files[dir + n] = f;
    }
    for (const int workers : {0, 3}) {
      SCOPED_TRACE(std::string(r.what) + (workers ? ", three workers" : ", no workers"));
      stop_on_error = r.stop_on_error;
      run_failed = false;
      ResetLastPrintedDir();
      Printed printed;
      size_t most_open = 0, opened = 0;
      {
        FlightRun t(workers, files);
        SysString buf = kTop + SYS_TEXT("*");
        buf.resize(kPathBufUnits, 0);
        EXPECT_TRUE(WalkPath(t.out, &buf[0], static_cast<int>(kTop.size()), kDisplayOffset));
        t.run.Drain();
        EXPECT_EQ(t.out.files, r.files);  // dropped work is not counted
        EXPECT_EQ(t.out.bytes, 300 * r.files);
        for (const FakeFlightSource* f : t.sources) {
          most_open = std::max(most_open, f->most_open());
          opened += f->opened();
          EXPECT_EQ(f->pending(), 0u);
        }
      }
      EXPECT_EQ(printed.lines(), r.shown);
      EXPECT_TRUE(run_failed);
      if (!workers) {
        EXPECT_EQ(most_open, 4u);  // as many files as the flight holds were open at once
        EXPECT_GT(opened, r.files);  // and some after the failure were read ahead
      }
    }
  }
  dir_listing_for_test = nullptr;
  recursive = false;
  stop_on_error = true;
  run_failed = false;
  ResetLastPrintedDir();
}

TEST(OrderedRun, ShowsEachItemOnceInTheOrderAddedWithItsWorkDone) {
  // More items than the run lets wait at once, so the adder is held back too; the work takes
  // uneven turns, and items without work sit between the others.
  TOrderedRun run;
  ASSERT_TRUE(run.Start(3));
  const int n = 1000;
  std::vector<long> results(n, -1);
  std::vector<int> shown;
  for (int k = 0; k < n; ++k) {
    TOrderedRun::Work work;
    if (k % 4) {
      work = [&results, k](int worker) {
        EXPECT_GE(worker, 0);
        EXPECT_LT(worker, 3);
        for (int spin = (k * 7919) % 700; spin > 0; --spin) std::this_thread::yield();
        results[static_cast<size_t>(k)] = static_cast<long>(k) * k;
      };
    }
    run.Add(std::move(work), [&results, &shown, k] {
      if (k % 4) {
        EXPECT_EQ(results[static_cast<size_t>(k)], static_cast<long>(k) * k);
      }
      shown.push_back(k);
    });
  }
  run.Drain();
  ASSERT_EQ(shown.size(), static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) EXPECT_EQ(shown[static_cast<size_t>(k)], k);
}

// A clock that moves only when the work says so: each item takes the time its work gives it.
std::chrono::steady_clock::time_point fake_now;
std::chrono::steady_clock::time_point FakeClock() { return fake_now; }

// Started on demand, the work runs on the adding thread while it is quick (a cached small file:
// a few microseconds), and the workers take it once it turns slow (a file read from the device,
// here 1 ms an item); the order holds throughout, and a run that stays quick never has threads.
TEST(OrderedRun, OnDemandWorkersStartOnlyOnceTheWorkIsSlow) {
  struct Case {
    int quick, slow;
    bool workers_expected;
  };
  for (const Case c : {Case{20000, 0, false}, Case{2000, 60, true}}) {
    TOrderedRun run;
    run.set_clock(&FakeClock);
    run.StartOnDemand(3);
    const std::thread::id adder = std::this_thread::get_id();
    const int n = c.quick + c.slow;
    std::vector<std::thread::id> ran_on(static_cast<size_t>(n));
    std::vector<int> shown;
    int first_elsewhere = -1;
    for (int k = 0; k < n; ++k) {
      run.Add(
          [&ran_on, &c, adder, k](int worker) {
            EXPECT_GE(worker, 0);
            EXPECT_LT(worker, 3);
            ran_on[static_cast<size_t>(k)] = std::this_thread::get_id();
            // Only the adding thread's clock is read, and only it may move it.
            if (ran_on[static_cast<size_t>(k)] == adder)
              fake_now += k >= c.quick ? std::chrono::microseconds(1000) : std::chrono::microseconds(4);
          },
          [&shown, k] { shown.push_back(k); });
      if (first_elsewhere < 0 && run.workers()) first_elsewhere = k;
    }
    run.Drain();
    ASSERT_EQ(shown.size(), static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) EXPECT_EQ(shown[static_cast<size_t>(k)], k);
    EXPECT_EQ(run.workers(), c.workers_expected ? 3 : 0);
    // Every item before the workers started ran here, every one after on a worker.
    const int switched = first_elsewhere < 0 ? n : first_elsewhere;
    EXPECT_GE(switched, c.quick);
    for (int k = 0; k < n; ++k)
      EXPECT_EQ(ran_on[static_cast<size_t>(k)] == adder, k < switched) << k;
  }
}

std::atomic<bool> run_stopped{false};
bool Stopped() { return run_stopped; }

// What the items did, from any thread.
struct Log {
  std::mutex mu;
  std::condition_variable cv;
  std::set<int> ran, shown;
  int running = 0;
  bool open = false;  // the gate the first items' work waits at

  void Ran(int k) {
    std::lock_guard<std::mutex> lock(mu);
    ran.insert(k);
  }
};

TEST(OrderedRun, WithoutWorkersNothingIsStartedAfterAShowStopsTheRun) {
  run_stopped = false;
  TOrderedRun run(&Stopped);
  ASSERT_TRUE(run.Start(0));
  Log log;
  for (int k = 0; k < 5; ++k)
    run.Add([&log, k](int) { log.Ran(k); },
            [&log, k] {
              log.shown.insert(k);
              run_stopped = k == 1;  // the second item's line is the write that fails
            });
  run.Drain();
  EXPECT_TRUE(run.Stopped());
  EXPECT_EQ(log.ran, (std::set<int>{0, 1}));
  EXPECT_EQ(log.shown, (std::set<int>{0, 1}));
}

TEST(OrderedRun, WithWorkersWorkNotStartedIsDroppedAndTheRunningWorkWaitedFor) {
  run_stopped = false;
  Log log;
  const auto held = std::make_shared<int>(0);  // stands for what a file's work holds
  {
    TOrderedRun run(&Stopped);
    ASSERT_TRUE(run.Start(2));
    // Items 0 and 1 keep both workers busy until the gate opens (each added once the one before
    // is running, so that each worker has one); 2 to 9 wait in the queue.
    for (int k = 0; k < 10; ++k) {
      run.Add(
          [&log, k, held](int) {
            std::unique_lock<std::mutex> lock(log.mu);
            if (k < 2) {
              ++log.running;
              log.cv.notify_all();
              log.cv.wait(lock, [&log] { return log.open; });
            }
            log.ran.insert(k);
          },
          [&log, k] { log.shown.insert(k); });
      std::unique_lock<std::mutex> lock(log.mu);
      log.cv.wait(lock, [&log, k] { return log.running >= (k < 2 ? k + 1 : 2); });
    }
    {
      std::lock_guard<std::mutex> lock(log.mu);
      run_stopped = true;
      log.open = true;
    }
    log.cv.notify_all();
    run.Drain();
    EXPECT_EQ(held.use_count(), 1);  // every item's work is gone, run or not
    run.Add([&log](int) { log.Ran(10); }, [&log] { log.shown.insert(10); });
    run.Drain();
  }  // the workers are joined here
  EXPECT_EQ(log.ran, (std::set<int>{0, 1}));
  EXPECT_TRUE(log.shown.empty());
}

}  // namespace
