// Platform primitives of files in flight: opens and reads of several files queued at once, their
// completions taken in whatever order the system gives them. Which files fly is portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/read/read_io.h"
#include "support/text.h"

// Whether this system keeps files in flight at all: elsewhere each file is opened and read in its
// turn, one after another.
extern const bool kPlatformFlight;

// What an open file in flight is.
struct FlightFileInfo {
  uint64_t size = 0;
  bool size_known = true;     // as TReadFile::size_known
  bool wholly_uncached = false;  // as TReadFile::wholly_uncached: it may be read in one request
};

// One completion: the open or the read of the file in a slot.
struct FlightEvent {
  enum class Kind : uint8_t { kOpened, kRead };
  uint32_t slot = 0;
  Kind kind = Kind::kOpened;
  int error = 0;       // the system's code, 0 when it went well
  uint32_t bytes = 0;  // a read's count
};

class TFlightSource {
 public:
  virtual ~TFlightSource() = default;
  // Makes room for files in flight at once (slots 0 to files - 1); false where the system cannot
  // keep them, and then nothing else is asked.
  virtual bool SetUp(uint32_t files) = 0;
  // Queues the opening of path for reads around the cache, as TReadFile::Open opens it; the path
  // is the caller's until the file's kOpened.
  virtual void Open(uint32_t slot, const SysChar* path) = 0;
  // After a kOpened that went well: what the file is.
  virtual FlightFileInfo Info(uint32_t slot) = 0;
  // The slot's open file as the ring reads it, for a file read in its turn rather than in flight.
  virtual TReadSource& Source(uint32_t slot) = 0;
  // Queues a read of request bytes at offset into buf (aligned for uncached reads); the buffer
  // stays the system's until the kRead.
  virtual void Read(uint32_t slot, uint8_t* buf, uint32_t request, uint64_t offset) = 0;
  // Closes the slot's file; nothing of it may be in flight.
  virtual void Close(uint32_t slot) = 0;
  // Hands what is queued to the system and gives up to most completions; with wait, waits for
  // one first when none has come (only while something is in flight).
  virtual size_t Reap(FlightEvent* events, size_t most, bool wait) = 0;
  // The system refused to go on: every file in flight has been told so, and nothing more may be
  // queued.
  virtual bool Broken() const = 0;
};

// The system's source, reading through engine's files; null where there is none.
std::unique_ptr<TFlightSource> MakeFlightSource(TReadEngine& engine);
