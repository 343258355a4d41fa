// Platform primitives of the read ring: open a file for uncached reads, issue a positioned read
// into a slot, wait for it, cancel. The ring itself (plan, issue order, digest order) is portable.
#pragma once

#include <cstdint>
#include <memory>

#include "support/text.h"

// The system's request header for one read: OVERLAPPED on Windows, the completion record on Linux.
struct ReadRequest {
  alignas(8) unsigned char bytes[32];
};

// One read request of the ring. Owns its event (Windows), which moves with it.
struct TReadSlot {
  TReadSlot();
  ~TReadSlot();
  TReadSlot(TReadSlot&& other) noexcept;
  TReadSlot& operator=(TReadSlot&& other) noexcept;
  TReadSlot(const TReadSlot&) = delete;
  TReadSlot& operator=(const TReadSlot&) = delete;

  ReadRequest ov;           // request header, cleared at construction
  void* event = nullptr;    // owned auto-reset event, also named in ov (Windows)
  uint32_t pending = 0;     // block length while its read may be in flight
  uint32_t done = 0;        // bytes the read transferred
  uint8_t* buf = nullptr;   // the slot's part of the read pool
};

// The run's way of reading: on Linux one io_uring instance with room for the ring, or plain
// positioned reads where io_uring cannot be had; on Windows overlapped reads need nothing more.
class TReadEngine {
 public:
  enum class Mode { kAsync, kSync };
  // kAsync falls back to kSync by itself when the system offers no asynchronous reads.
  explicit TReadEngine(uint32_t depth, Mode mode = Mode::kAsync);
  ~TReadEngine();
  TReadEngine(const TReadEngine&) = delete;
  TReadEngine& operator=(const TReadEngine&) = delete;
  Mode mode() const;

  // Makes every open act as on a file system that refuses uncached reads, so that the cached
  // fallback can be exercised anywhere. Only Linux has that fallback.
  bool refuse_direct_for_test = false;
  // Makes the system's cache residency call look missing, as on kernels before 6.5, so that the
  // fallback can be exercised anywhere (Linux).
  bool no_cachestat_for_test = false;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// What became of a read when it was issued.
//  kDone:    finished at issue, nothing in flight; *n holds the bytes transferred, 0 when the file
//            ends before the offset (such a request never started, so it must never be waited for).
//  kPending: in flight; Wait gives its outcome.
//  kFailed:  refused at issue, nothing in flight; *err holds the system's code.
//  kLater:   not started: it can only be made once the reads in flight are waited for (a source
//            says so only while some are); nothing in flight, issue it again after them.
enum class IssueResult { kDone, kPending, kFailed, kLater };

// How the ring keeps its reads in flight. kBatches issues up to ovl reads, waits for all of them
// and only then issues the next ones; kSliding issues a slot's next read as soon as its block has
// gone into the digest, so that the device is never left idle at a batch's end. Either way the
// blocks enter the digest in file order.
enum class RingShape { kBatches, kSliding };
// The shape the tool uses on this system.
extern const RingShape kPlatformRingShape;
// Whether this system's read pool is reserved on the first file that needs more than a small
// read, rather than when the run is set up.
extern const bool kPlatformLazyPool;

// The read primitives the ring is written against: an open file, or a stand-in that lets the
// ring's rare outcomes (end of file or failure at issue, failed waits) be produced on demand.
class TReadSource {
 public:
  // Told before a file's first read how many reads the plan keeps in flight; gives how many it
  // should, at most that: a source whose reads all finish at issue gains nothing from reading
  // ahead into other slots, and reads each block best into the buffer the digest just left.
  virtual uint64_t Depth(uint64_t ovl) { return ovl; }
  // Starts reading request bytes at offset into slot.buf.
  virtual IssueResult Issue(TReadSlot& slot, uint64_t offset, uint32_t request, uint32_t* n, int* err) = 0;
  // Waits for the slot's read in flight; *done gets the bytes transferred, *err the system's code
  // on failure.
  virtual bool Wait(TReadSlot& slot, uint32_t* done, int* err) = 0;
  // Asks the system to abandon the reads in flight (they still have to be waited for).
  virtual void Cancel() = 0;

 protected:
  ~TReadSource() = default;
};

// One open file; closed on every way out, and only after its reads are waited for.
class TReadFile final : public TReadSource {
 public:
  explicit TReadFile(TReadEngine& engine) : engine_(engine) {}
  ~TReadFile() { Close(); }
  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  // Opens a regular file for reading, bypassing the cache unless use_cache; 0 or the system's code.
  int Open(const SysChar* path, bool use_cache);
  // Linux: Open for a descriptor opened elsewhere (by the files in flight) as Open opens it, which
  // is kept, or closed on failure.
  int Adopt(intptr_t handle, bool use_cache);
  // The open file's handle (descriptor on Linux), -1 when none is open.
  intptr_t handle() const { return handle_; }
  // 0 or the system's code.
  int GetSize(uint64_t* size);
  uint64_t Depth(uint64_t ovl) override;
  IssueResult Issue(TReadSlot& slot, uint64_t offset, uint32_t request, uint32_t* n, int* err) override;
  bool Wait(TReadSlot& slot, uint32_t* done, int* err) override;
  void Cancel() override;
  void Close();
  // Whether the open file bypasses the cache for what the cache does not hold (some file systems
  // refuse to; a file the cache holds whole is read through it).
  bool direct() const { return direct_; }
  // False for files whose content the system makes up as they are read (Linux's /proc, /sys and
  // their kind): their reported size means nothing, so they are read to their end instead.
  bool size_known() const { return size_known_; }
  // Linux: the cache held none of the file at open, so that every read of it goes around the
  // cache, in one request as well as block by block.
  bool wholly_uncached() const { return direct_ && cached_ == 0; }

 private:
  // Linux, a partly cached file: switches the descriptor to read the block at offset through
  // the cache when the cache holds it whole, around it otherwise; kLater while reads in flight
  // stand in the way of the switch.
  IssueResult FromCache(uint64_t offset, uint32_t request);

  TReadEngine& engine_;
  intptr_t handle_ = -1;
  bool direct_ = false;
  bool size_known_ = true;
  // Linux: how much of a file opened for uncached reads the page cache held at open (0 none,
  // 1 some, 2 all), whether the descriptor bypasses the cache right now, whether the system
  // tells the truth about the file's cached pages when asked by mapping it, and the size at open.
  uint8_t cached_ = 0;
  bool bypassing_ = false;
  bool mincore_truthful_ = false;
  uint64_t size_ = 0;
  uint64_t depth_ = 1;  // reads the ring keeps in flight for this file
};
