// Platform primitives of the read ring: open a file for uncached reads, issue a positioned read
// into a slot, wait for it, cancel. The ring itself (plan, batches, order) is portable.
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

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

enum class IssueResult { kDone, kPending, kFailed };

// One open file; closed on every way out, and only after its reads are waited for.
class TReadFile {
 public:
  explicit TReadFile(TReadEngine& engine) : engine_(engine) {}
  ~TReadFile() { Close(); }
  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  // Opens a regular file for reading, bypassing the cache unless use_cache; 0 or the system's code.
  int Open(const SysChar* path, bool use_cache);
  // 0 or the system's code.
  int GetSize(uint64_t* size);
  // Starts reading request bytes at offset into slot.buf. kDone fills *n, kFailed fills *err.
  IssueResult Issue(TReadSlot& slot, uint64_t offset, uint32_t request, uint32_t* n, int* err);
  // Waits for the slot's read; *done gets the bytes transferred, *err the system's code on failure.
  bool Wait(TReadSlot& slot, uint32_t* done, int* err);
  // Asks the system to abandon this file's reads in flight (they still have to be waited for).
  void Cancel();
  void Close();
  // Whether the open file bypasses the cache (some file systems refuse to).
  bool direct() const { return direct_; }

 private:
  TReadEngine& engine_;
  intptr_t handle_ = -1;
  bool direct_ = false;
};
