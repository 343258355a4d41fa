// The read ring, in batches and sliding, against a scripted read source: reads that end or fail
// at issue or must wait for the reads before them, waits that fail, which reads are waited for,
// blocks digested in file order whatever order the reads complete in, and reading a file of
// unknown size to its end.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/read/file_hasher.h"
#include "app/read/stream_source.h"
#include "support/console.h"
#include "support/error_text.h"
#include "support/vbuf.h"
#include "test_files.h"

namespace {

// How one request goes, by its place in issue order; requests past the script are in flight.
// kAfterOthers: a block that can only be read once no read is in flight (as a cached block of a
// partly cached file on Linux); issued with reads in flight it is refused for later, keeping its
// place, and with none it finishes at issue.
enum class Step { kInFlight, kDoneAtIssue, kEndAtIssue, kFailAtIssue, kWaitFails, kAfterOthers };

// Serves `content` (what the file really holds) and keeps a record of what the ring asked for.
// A wait for a request that is not in flight is recorded and fails: on Windows such a wait, for
// a read that never started, would never return. With later_first, a read in flight fills its
// buffer only when it completes, and the first wait completes every read in flight, the latest
// first: a ring that digested or reused a slot before its own wait would digest the wrong bytes.
class ScriptedSource final : public TReadSource {
 public:
  static constexpr int kErr = 5;  // the code a scripted failure gives

  ScriptedSource(std::vector<uint8_t> content, std::map<size_t, Step> script, bool later_first = false)
      : content_(std::move(content)), script_(std::move(script)), later_first_(later_first) {}

  IssueResult Issue(TReadSlot& slot, uint64_t offset, uint32_t request, uint32_t* n, int* err) override {
    const auto again = refused_.find(offset);
    const size_t k = again != refused_.end() ? again->second : issued_++;
    request_of_[&slot] = k;
    const auto it = script_.find(k);
    const Step step = it == script_.end() ? Step::kInFlight : it->second;
    if (step == Step::kAfterOthers && !in_flight_.empty()) {
      refused_[offset] = k;
      events_ += "l" + std::to_string(k) + " ";
      return IssueResult::kLater;
    }
    events_ += "i" + std::to_string(k) + " ";
    switch (step) {
      case Step::kEndAtIssue:
        *n = 0;
        return IssueResult::kDone;
      case Step::kFailAtIssue:
        *err = kErr;
        return IssueResult::kFailed;
      case Step::kDoneAtIssue:
      case Step::kAfterOthers:
        *n = Fill(slot, offset, request);
        return IssueResult::kDone;
      case Step::kInFlight:
      case Step::kWaitFails:
        if (later_first_) {
          unfilled_[k] = Read{&slot, offset, request};
          in_flight_[k] = 0;
        } else {
          in_flight_[k] = Fill(slot, offset, request);
        }
        return IssueResult::kPending;
    }
    return IssueResult::kFailed;
  }

  bool Wait(TReadSlot& slot, uint32_t* done, int* err) override {
    const size_t k = request_of_.at(&slot);
    waited_.push_back(k);
    events_ += "w" + std::to_string(k) + " ";
    for (auto r = unfilled_.rbegin(); r != unfilled_.rend(); ++r) {
      in_flight_[r->first] = Fill(*r->second.slot, r->second.offset, r->second.request);
      completed_.push_back(r->first);
    }
    unfilled_.clear();
    *done = 0;
    const auto it = in_flight_.find(k);
    if (it == in_flight_.end()) {
      *err = -1;  // would hang
      return false;
    }
    const uint32_t n = it->second;
    in_flight_.erase(it);
    const auto step = script_.find(k);
    if (step != script_.end() && step->second == Step::kWaitFails) {
      *err = kErr + 18;
      return false;
    }
    *done = n;
    return true;
  }

  void Cancel() override { ++cancels_; }

  const std::vector<size_t>& waited() const { return waited_; }
  // Issues (i), refusals for later (l) and waits (w) by request, in the order the ring made them.
  const std::string& events() const { return events_; }
  // Requests in the order they completed (later_first only).
  const std::vector<size_t>& completed() const { return completed_; }
  size_t in_flight() const { return in_flight_.size(); }
  int cancels() const { return cancels_; }

 private:
  uint32_t Fill(TReadSlot& slot, uint64_t offset, uint32_t request) const {
    if (offset >= content_.size()) return 0;
    const uint64_t left = content_.size() - offset;
    const uint32_t n = left < request ? static_cast<uint32_t>(left) : request;
    std::memcpy(slot.buf, content_.data() + offset, n);
    return n;
  }

  struct Read {
    TReadSlot* slot;
    uint64_t offset;
    uint32_t request;
  };

  std::vector<uint8_t> content_;
  std::map<size_t, Step> script_;
  bool later_first_;
  std::map<size_t, Read> unfilled_;  // in flight, not yet completed
  std::map<uint64_t, size_t> refused_;  // offsets refused for later, with their place
  std::vector<size_t> completed_;
  std::string events_;
  size_t issued_ = 0;
  std::map<const TReadSlot*, size_t> request_of_;
  std::map<size_t, uint32_t> in_flight_;
  std::vector<size_t> waited_;
  int cancels_ = 0;
};

SysString Narrow2Sys(const std::string& s) { return SysString(s.begin(), s.end()); }

// A failure line of the rows, its "err (N)" code shown as the platform shows codes.
SysString FailureLine(const std::string& s) {
  const size_t at = s.find("err (");
  if (at == std::string::npos || s.rfind("read size", 0) == 0) return Narrow2Sys(s);  // its numbers are counts
  const size_t from = at + 5, to = s.find(')', from);
  return Narrow2Sys(s.substr(0, from)) + ErrorCodeText(std::stoi(s.substr(from, to - from))) + Narrow2Sys(s.substr(to));
}

std::vector<uint8_t> Finish(TMessageDigest& d) {
  std::vector<uint8_t> out(kMaxDigestSize);
  (void)d.Final(out.data());
  out.resize(static_cast<size_t>(DigestSize(d.type())));
  return out;
}

std::vector<uint8_t> DigestOf(const std::vector<uint8_t>& data) {
  TMessageDigest d;
  (void)d.Init(HashType::SHA256);
  (void)d.Update(data.data(), data.size());
  return Finish(d);
}

constexpr uint32_t kUnit = 32768;

const RingShape kShapes[] = {RingShape::kBatches, RingShape::kSliding};
const char* Named(RingShape shape) { return shape == RingShape::kBatches ? "batches" : "sliding"; }

// One run of the ring over a scripted file, and the checks every run shares.
struct RingRun {
  RingRun(uint64_t held_bytes, std::map<size_t, Step> script, RingShape shape = kPlatformRingShape,
          bool later_first = false)
      : held(TestBytes(static_cast<size_t>(held_bytes))), source(held, std::move(script), later_first) {
    EXPECT_EQ(hasher.SetUp(HashType::SHA256, false, kUnit, 4), SetUpError::kNone);
    hasher.set_ring_shape(shape);
  }

  // What was printed and waited for; no read left in flight; the file counted and its digest
  // right only when it was read whole.
  void Check(const char* what, bool ok, const std::string& printed, const std::vector<size_t>& waited,
             bool counted) {
    EXPECT_EQ(out.Take(), FailureLine(printed)) << what;
    EXPECT_EQ(source.waited(), waited) << what;
    EXPECT_EQ(source.in_flight(), 0u) << what << ": a read outlives the call";
    EXPECT_EQ(hasher.files(), counted ? 1u : 0u) << what;
    EXPECT_EQ(hasher.bytes(), counted ? held.size() : 0u) << what;
    if (ok) {
      EXPECT_EQ(Finish(hasher.digest()), DigestOf(held)) << what;
    }
  }

  std::vector<uint8_t> held;
  ScriptedSource source;
  TFileHasher hasher;
  Printed out;
};

TEST(ReadRing, WaitsOnlyForReadsInFlightWhateverHappensAtIssue) {
  struct Row {
    const char* what;
    uint64_t held;  // bytes the file really holds
    uint64_t size;  // bytes it had when it was sized
    std::map<size_t, Step> script;
    bool ok;
    std::string printed;
    std::vector<size_t> waited;
    int cancels;
  };
  const Row rows[] = {
      {"reads finished at issue and in flight, digested in file order", 4 * kUnit + 100, 4 * kUnit + 100,
       {{0, Step::kDoneAtIssue}, {2, Step::kDoneAtIssue}}, true, "", {1, 3, 4}, 0},
      {"end of file at issue: those reads never started and are not waited for", 2 * kUnit, 4 * kUnit,
       {{2, Step::kEndAtIssue}, {3, Step::kEndAtIssue}}, false, "read size err (65536 of 131072) in \"f\"\n",
       {0, 1}, 0},
      {"end of file at issue behind a short read finished at issue", kUnit + 1000, 4 * kUnit,
       {{1, Step::kDoneAtIssue}, {2, Step::kEndAtIssue}, {3, Step::kEndAtIssue}}, false,
       "read size err (33768 of 131072) in \"f\"\n", {0}, 0},
      {"failure at issue: cancelled, then only the reads in flight are waited for", 4 * kUnit, 4 * kUnit,
       {{1, Step::kDoneAtIssue}, {2, Step::kFailAtIssue}}, false, "ReadFile err (5) in \"f\"\n", {0}, 1},
      {"failed wait: not cancelled, the rest in flight waited for", 4 * kUnit, 4 * kUnit,
       {{1, Step::kWaitFails}, {2, Step::kDoneAtIssue}}, false, "ReadFileWait err (23) in \"f\"\n", {0, 1, 3}, 0},
      {"failure at issue of a later block", 6 * kUnit, 6 * kUnit, {{5, Step::kFailAtIssue}}, false,
       "ReadFile err (5) in \"f\"\n", {0, 1, 2, 3, 4}, 1},
      {"a block that waits for the reads before it, then a failed wait after it", 6 * kUnit, 6 * kUnit,
       {{2, Step::kAfterOthers}, {4, Step::kWaitFails}}, false, "ReadFileWait err (23) in \"f\"\n", {0, 1, 3, 4, 5}, 0},
  };
  for (const RingShape shape : kShapes) {
    for (const Row& r : rows) {
      const std::string what = std::string(Named(shape)) + ": " + r.what;
      RingRun run(r.held, r.script, shape);
      EXPECT_EQ(run.hasher.ReadAndDigest(run.source, r.size, SYS_TEXT("f")), r.ok) << what;
      run.Check(what.c_str(), r.ok, r.printed, r.waited, r.ok);
      EXPECT_EQ(run.source.cancels(), r.cancels) << what;
    }
  }
}

// Reads complete in any order, the latest first here; the blocks still enter the digest in file
// order, each slot is issued again only after its block is digested, and the shape decides when:
// batches issue the next reads once all of a batch are in, the sliding ring as soon as the oldest
// is. A block that must wait for the reads before it is issued once they are in, in its place.
TEST(ReadRing, BlocksEnterTheDigestInFileOrderWhileLaterReadsCompleteFirst) {
  struct Row {
    RingShape shape;
    std::map<size_t, Step> script;
    std::string events;
  };
  const Row rows[] = {
      {RingShape::kBatches, {}, "i0 i1 i2 i3 w0 w1 w2 w3 i4 i5 i6 i7 w4 w5 w6 w7 i8 i9 w8 w9 "},
      {RingShape::kSliding, {}, "i0 i1 i2 i3 w0 i4 w1 i5 w2 i6 w3 i7 w4 i8 w5 i9 w6 w7 w8 w9 "},
      {RingShape::kBatches, {{5, Step::kAfterOthers}},
       "i0 i1 i2 i3 w0 w1 w2 w3 i4 l5 w4 i5 i6 i7 i8 w6 w7 w8 i9 w9 "},
      {RingShape::kSliding, {{5, Step::kAfterOthers}},
       "i0 i1 i2 i3 w0 i4 w1 l5 w2 w3 w4 i5 i6 i7 i8 i9 w6 w7 w8 w9 "},
  };
  for (const Row& r : rows) {
    const std::string what = std::string(Named(r.shape)) + (r.script.empty() ? "" : ", a block waiting for others");
    RingRun run(10 * kUnit - 123, r.script, r.shape, true);
    EXPECT_TRUE(run.hasher.ReadAndDigest(run.source, 10 * kUnit - 123, SYS_TEXT("f"))) << what;
    EXPECT_EQ(run.source.events(), r.events) << what;
    std::vector<size_t> waited;
    for (size_t k = 0; k < 10; ++k)
      if (!r.script.count(k)) waited.push_back(k);
    run.Check(what.c_str(), true, "", waited, true);
    // Some reads did complete before those issued ahead of them.
    const std::vector<size_t>& c = run.source.completed();
    EXPECT_FALSE(std::is_sorted(c.begin(), c.end())) << what;
  }
}

TEST(ReadRing, FileOfUnknownSizeIsReadToItsEnd) {
  struct Row {
    const char* what;
    uint64_t held;
    std::map<size_t, Step> script;
    bool ok;
    std::string printed;
    std::vector<size_t> waited;
  };
  const Row rows[] = {
      {"several reads, finished at issue or in flight", 3 * kUnit + 1696, {{0, Step::kDoneAtIssue}, {2, Step::kDoneAtIssue}},
       true, "", {1, 3, 4}},
      {"exactly one read's worth", kUnit, {}, true, "", {0, 1}},
      {"nothing in it", 0, {}, true, "", {0}},
      {"failure at issue", 2 * kUnit, {{1, Step::kFailAtIssue}}, false, "ReadFile err (5) in \"f\"\n", {0}},
      {"failed wait", 2 * kUnit, {{1, Step::kWaitFails}}, false, "ReadFileWait err (23) in \"f\"\n", {0, 1}},
  };
  for (const Row& r : rows) {
    RingRun run(r.held, r.script);
    EXPECT_EQ(run.hasher.ReadToEndAndDigest(run.source, SYS_TEXT("f")), r.ok) << r.what;
    // Counted like any file: one that held nothing adds nothing.
    run.Check(r.what, r.ok, r.printed, r.waited, r.ok && r.held);
  }
}

// A stream (standard input) gives each read whatever it holds at the moment: a short read is no
// end, only a read that gives nothing is; a failure part way is the stream's failure line.
TEST(ReadRing, StreamIsReadToItsEndWhateverEachReadGives) {
  struct Row {
    const char* what;
    uint64_t held;
    size_t most;     // the most one read gives (a pipe gives what was written so far)
    size_t fail_at;  // the read (from 0) that fails; SIZE_MAX: none
    std::string printed;
  };
  const Row rows[] = {
      {"reads shorter than asked", 3 * kUnit + 5, 1000, SIZE_MAX, ""},
      {"whole reads, the last one short", 3 * kUnit + 5, kUnit, SIZE_MAX, ""},
      {"exactly one read's worth", kUnit, kUnit, SIZE_MAX, ""},
      {"one byte", 1, kUnit, SIZE_MAX, ""},
      {"nothing", 0, kUnit, SIZE_MAX, ""},
      {"a failure part way", 2 * kUnit, 4096, 3, "ReadFile err (21) in \"-\"\n"},
  };
  for (const Row& r : rows) {
    const std::vector<uint8_t> held = TestBytes(static_cast<size_t>(r.held));
    size_t at = 0, reads = 0, largest = 0;
    TStreamSource stream([&](char* to, size_t n, size_t* got, int* error) {
      largest = std::max(largest, n);
      if (reads++ == r.fail_at) {
        *error = 21;
        return false;
      }
      *got = std::min({n, r.most, held.size() - at});
      if (*got) std::memcpy(to, held.data() + at, *got);  // an empty vector's data may be null
      at += *got;
      return true;
    });
    TFileHasher hasher;
    Printed out;
    ASSERT_EQ(hasher.SetUp(HashType::SHA256, false, kUnit, 4), SetUpError::kNone);
    const bool ok = r.fail_at == SIZE_MAX;
    EXPECT_EQ(hasher.ReadToEndAndDigest(stream, SYS_TEXT("-")), ok) << r.what;
    EXPECT_EQ(out.Take(), FailureLine(r.printed)) << r.what;
    EXPECT_EQ(largest, size_t{kUnit}) << r.what << ": each read asks for the read size";
    if (!ok) continue;
    EXPECT_EQ(at, held.size()) << r.what;
    EXPECT_EQ(Finish(hasher.digest()), DigestOf(held)) << r.what;
    EXPECT_EQ(hasher.files(), r.held ? 1u : 0u) << r.what;
    EXPECT_EQ(hasher.bytes(), r.held) << r.what;
  }
}

// What the ring relies on from the system: a read that starts past the end of a file transfers
// nothing, either at once (and then nothing is in flight) or when waited for.
TEST(ReadRing, ReadPastTheEndOfARealFileTransfersNothing) {
  TempDir dir;
  const auto path = dir.Write("short", TestBytes(100));
  for (const bool use_cache : {false, true}) {
    for (const TReadEngine::Mode mode : {TReadEngine::Mode::kAsync, TReadEngine::Mode::kSync}) {
      TReadEngine engine(2, mode);
      TReadFile file(engine);
      ASSERT_TRUE(DropFromCache(path));  // on Linux a cached file is read through the cache
      ASSERT_EQ(file.Open(path.native().c_str(), use_cache), 0);
      file.Depth(2);  // a read the ring does not wait for at once, so it may be queued
      std::vector<TReadSlot> slots(1);
      VBuf pool(kUnit);  // aligned, as uncached reads need
      slots[0].buf = pool.buf();
      uint32_t n = 12345;
      int err = 0;
      switch (file.Issue(slots[0], 2 * kUnit, kUnit, &n, &err)) {
        case IssueResult::kDone:
          EXPECT_EQ(n, 0u) << use_cache;
          break;
        case IssueResult::kPending:
          EXPECT_TRUE(file.Wait(slots[0], &n, &err)) << err;
          EXPECT_EQ(n, 0u) << use_cache;
          break;
        case IssueResult::kFailed:
          ADD_FAILURE() << "refused with " << err;
          break;
        case IssueResult::kLater:
          ADD_FAILURE() << "refused for later with nothing in flight";
          break;
      }
    }
  }
}

}  // namespace
