// TFileFlight: a hasher's files kept in flight, several opened, sized and read at once, each
// finished in whatever order its reads complete; which files fly, the bytes they hold, and what
// each gives. The system's side comes from a flight source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/read/file_hasher.h"
#include "app/read/flight_io.h"
#include "support/text.h"
#include "support/vbuf.h"

class TFileFlight {
 public:
  // At most files at once. A file flies when the cache holds none of it and its size rounded up to
  // whole 32 KiB is at most read_max bytes (a multiple of 32 KiB): it is read in one request of its
  // size rounded up to whole pages. Any other is read in its turn once open, through the hasher's
  // ring, as one file at a time would be.
  TFileFlight(TFileHasher& hasher, std::unique_ptr<TFlightSource> source, uint32_t files, uint32_t read_max);
  // Waits for what is still in flight, whose ends are dropped: no read may outlive its buffer.
  ~TFileFlight();
  TFileFlight(const TFileFlight&) = delete;
  TFileFlight& operator=(const TFileFlight&) = delete;

  // False where the source cannot keep files in flight.
  bool SetUp();
  bool Room() const { return !free_.empty(); }
  bool Busy() const { return free_.size() < entries_.size(); }
  // Starts the file's open; done comes with the file's end, in its turn's settings, and over is
  // kept for EndOvers.
  void Begin(const SysChar* path, size_t display_offset, const TFileHasher::Turn& turn,
             TFileHasher::FileDone done, std::function<void()> over);
  // Takes what has completed and carries each file on: its read, or its end.
  void Pump(bool wait);
  // Tells the files ended since the last call that nothing of theirs touches the hasher any more:
  // called once the hasher is left alone.
  void EndOvers();
  // The source refused to go on; every file it held has ended.
  bool broken() const { return source_->Broken(); }

 private:
  struct Entry {
    TFileHasher::Turn turn{};
    const SysChar* path = nullptr;
    size_t display_offset = 0;
    TFileHasher::FileDone done;
    std::function<void()> over;
    uint64_t size = 0;
    uint32_t extent = 0;  // what its turn's reads would cover: the size rounded up to whole 32 KiB
    uint32_t asked = 0;   // the last read's length
    uint32_t got = 0;
  };
  // The hasher's settings for one file, put back after it.
  class TurnScope {
   public:
    TurnScope(TFileHasher& hasher, const TFileHasher::Turn& turn);
    ~TurnScope();
    TurnScope(const TurnScope&) = delete;
    TurnScope& operator=(const TurnScope&) = delete;

   private:
    TFileHasher& hasher_;
    const TFileHasher::Turn saved_;
  };

  void Opened(const FlightEvent& event);
  void Read(const FlightEvent& event);
  // Frees the slot and tells the file's end.
  void End(uint32_t slot, const TFileHasher::FileResult& result);
  // The reads' buffers, reserved on the first read; false when the system refuses them.
  bool Buffers();
  uint8_t* Buffer(uint32_t slot) const { return buffer_.buf() + uint64_t{slot} * read_max_; }
  SysString ProgressName(const Entry& e) const;

  TFileHasher& hasher_;
  std::unique_ptr<TFlightSource> source_;
  const uint32_t read_max_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> free_;  // the next slot is taken from the back
  VBuf buffer_;                 // read_max_ bytes for each slot
  bool whole_extents_ = false;  // reads of whole pages were refused: every read asks for whole 32 KiB
  std::vector<std::function<void()>> overs_;  // of the files ended, for EndOvers
};
