// Files in flight on Linux: opens and uncached reads queued through an io_uring instance of their
// own (the ring's reads keep theirs), each open file then taken up as TReadFile takes up the files
// it opens. Where io_uring or one of the operations is missing, the tool reads one file at a time.
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>
#include <sched.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "app/read/flight_io.h"

const bool kPlatformFlight = true;

namespace {

enum : uint64_t { kOpenOp = 0, kReadOp = 1 };
// Operations are handed to the system half the slots at a time unless a wait hands them sooner,
// and a wait waits for as many completions: one call for several, and the reads among them go to
// the device as one batch (one notice to a virtual disk, not one each) while the other half keeps
// it busy. Handed one at a time, each read found the device idle and cost a notice of its own,
// which took more of the processor than everything else a file costs. A quarter at a time took 15
// to 20% longer over small files than half, and so did three quarters (the device ran short).
constexpr unsigned kShareTogether = 2;

class TUringFlight final : public TFlightSource {
 public:
  explicit TUringFlight(TReadEngine& engine) : engine_(engine) {}
  ~TUringFlight() override {
    if (ring_ok_) io_uring_queue_exit(&ring_);
  }
  TUringFlight(const TUringFlight&) = delete;
  TUringFlight& operator=(const TUringFlight&) = delete;

  bool SetUp(uint32_t files) override {
    entries_ = files;  // each file has one operation in flight at a time: its open, then its read
    if (!MakeRing()) return false;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
    const bool ops = probe && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                     io_uring_opcode_supported(probe, IORING_OP_READ);
    if (probe) io_uring_free_probe(probe);
    if (!ops) return false;
    for (uint32_t k = 0; k < files; ++k) files_.push_back(std::make_unique<TReadFile>(engine_));
    pending_.assign(files, 0);
    together_ = files / kShareTogether ? files / kShareTogether : 1;
    return true;
  }

  void Open(uint32_t slot, const SysChar* path) override {
    // The run hands a hasher to another thread only once its flight is empty.
    if (one_thread_ && std::this_thread::get_id() != owner_ && !in_kernel_ && !queued_ && refused_.empty()) {
      io_uring_queue_exit(&ring_);
      ring_ok_ = false;
      if (!MakeRing()) broken_ = ENOMEM;
    }
    io_uring_sqe* sqe = Sqe(slot, 1);
    if (!sqe) return;
    // As TReadFile::Open: non-blocking, so that a FIFO swapped in for a file cannot stall it.
    io_uring_prep_openat(sqe, AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    io_uring_sqe_set_data64(sqe, uint64_t{slot} << 1 | kOpenOp);
  }

  FlightFileInfo Info(uint32_t slot) override {
    TReadFile& f = *files_[slot];
    FlightFileInfo info;
    (void)f.GetSize(&info.size);
    info.size_known = f.size_known();
    info.wholly_uncached = f.wholly_uncached();
    return info;
  }

  TReadSource& Source(uint32_t slot) override { return *files_[slot]; }

  void Read(uint32_t slot, uint8_t* buf, uint32_t request, uint64_t offset) override {
    io_uring_sqe* sqe = Sqe(slot, 2);
    if (!sqe) return;
    io_uring_prep_read(sqe, static_cast<int>(files_[slot]->handle()), buf, request, offset);
    io_uring_sqe_set_data64(sqe, uint64_t{slot} << 1 | kReadOp);
  }

  void Close(uint32_t slot) override { files_[slot]->Close(); }

  size_t Reap(FlightEvent* events, size_t most, bool wait) override {
    size_t n = 0;
    for (; n < most && !refused_.empty(); ++n) {
      events[n] = refused_.back();
      refused_.pop_back();
    }
    if (n) wait = false;
    if (!broken_ && (wait || queued_ >= together_)) Hand(wait);
    io_uring_cqe* cqes[64];
    const size_t room = most - n < 64 ? most - n : 64;
    // An instance that could not be set up again on another thread has nothing to give.
    const unsigned got = ring_ok_ ? io_uring_peek_batch_cqe(&ring_, cqes, static_cast<unsigned>(room)) : 0;
    for (unsigned k = 0; k < got; ++k) {
      const uint64_t data = io_uring_cqe_get_data64(cqes[k]);
      const int res = cqes[k]->res;
      const uint32_t slot = static_cast<uint32_t>(data >> 1);
      if (!pending_[slot]) {
        // Told failed already, when the instance broke: only what it opened is let go.
        if ((data & 1) == kOpenOp && res >= 0) ::close(res);
        continue;
      }
      pending_[slot] = 0;
      --in_kernel_;
      FlightEvent& e = events[n++];
      e.slot = slot;
      e.bytes = 0;
      e.error = res < 0 ? -res : 0;
      if ((data & 1) == kReadOp) {
        e.kind = FlightEvent::Kind::kRead;
        if (res >= 0) e.bytes = static_cast<uint32_t>(res);
      } else {
        e.kind = FlightEvent::Kind::kOpened;
        // Taken up as an open of its own would be: a regular file, its size, its file system, how
        // much of it the cache holds, and the uncached mode where the cache holds none of it.
        if (res >= 0) e.error = files_[slot]->Adopt(res, false);
      }
    }
    if (got) io_uring_cq_advance(&ring_, got);
    // Broken, every file in flight is told so, and nothing more is queued (the hasher reads on one
    // file at a time).
    if (broken_)
      for (uint32_t slot = 0; slot < pending_.size() && n < most; ++slot)
        if (pending_[slot]) {
          events[n++] = FlightEvent{slot, pending_[slot] == 2 ? FlightEvent::Kind::kRead : FlightEvent::Kind::kOpened,
                                    broken_, 0};
          pending_[slot] = 0;
        }
    return n;
  }

  bool Broken() const override { return broken_ != 0; }

 private:
  // Sets the instance up for this thread. The completions of a thread's own instance are taken
  // up when it waits for them (not as they come, interrupting it), which costs less; such an
  // instance is this thread's alone. Older kernels get the kinds they know.
  bool MakeRing() {
    const unsigned kinds[] = {IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN,
                              IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN, 0};
    for (const unsigned flags : kinds) {
      io_uring_params params{};
      params.flags = flags;
      if (io_uring_queue_init_params(entries_, &ring_, &params) == 0) {
        ring_ok_ = true;
        one_thread_ = (flags & IORING_SETUP_SINGLE_ISSUER) != 0;
        owner_ = std::this_thread::get_id();
        return true;
      }
    }
    return false;
  }

  // Hands the queued operations to the system; with wait, waits for completions too (as many as
  // are handed together, or as are in flight).
  void Hand(bool wait) {
    for (;;) {
      const unsigned outstanding = in_kernel_ + queued_;  // each gives one completion
      const unsigned want = !wait ? 0 : outstanding < together_ ? outstanding : together_;
      int r = 0;
      if (queued_ || io_uring_cq_ready(&ring_) < want) r = io_uring_submit_and_wait(&ring_, want);
      if (r >= 0) {
        // What the system has not taken yet stays queued, and goes with the next call.
        const unsigned left = io_uring_sq_ready(&ring_);
        in_kernel_ += queued_ - left;
        queued_ = left;
        return;
      }
      if (r == -EINTR) continue;
      // Short of resources for a moment: what is queued stays queued, and goes once something in
      // flight has ended, or at once when nothing is.
      if (r == -EAGAIN || r == -EBUSY || r == -ENOMEM) {
        if (io_uring_cq_ready(&ring_) || !wait) return;
        if (in_kernel_ ? WaitOne() < 0 : (sched_yield(), false)) return;
        continue;
      }
      broken_ = -r;
      return;
    }
  }

  io_uring_sqe* Sqe(uint32_t slot, uint8_t op) {
    io_uring_sqe* sqe = broken_ ? nullptr : io_uring_get_sqe(&ring_);
    // Never more operations than slots, so the queue has room; a broken instance takes none.
    if (!sqe) {
      refused_.push_back(FlightEvent{slot, op == 2 ? FlightEvent::Kind::kRead : FlightEvent::Kind::kOpened,
                                     broken_ ? broken_ : EBUSY, 0});
      return nullptr;
    }
    pending_[slot] = op;
    ++queued_;
    return sqe;
  }
  int WaitOne() {
    io_uring_cqe* cqe = nullptr;
    return io_uring_wait_cqe(&ring_, &cqe);
  }

  TReadEngine& engine_;
  io_uring ring_{};
  bool ring_ok_ = false;
  uint32_t entries_ = 1;
  bool one_thread_ = false;    // the instance takes operations from its own thread alone
  std::thread::id owner_;      // that thread
  unsigned together_ = 1;   // operations handed over, and completions waited for, at once
  unsigned queued_ = 0;     // operations queued, not yet handed to the system
  unsigned in_kernel_ = 0;  // handed over, not yet reaped
  int broken_ = 0;          // the system's code once the instance refused to go on
  std::vector<uint8_t> pending_;  // each slot's operation: 0 none, 1 its open, 2 its read
  std::vector<FlightEvent> refused_;  // operations refused as they were queued
  std::vector<std::unique_ptr<TReadFile>> files_;
};

}  // namespace

std::unique_ptr<TFlightSource> MakeFlightSource(TReadEngine& engine) {
  return std::make_unique<TUringFlight>(engine);
}
