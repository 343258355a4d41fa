// The progress display: counters the hashers keep, the status line made of them (fitted to the
// terminal's width), when it is drawn, and the thread that draws it on standard error's terminal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/console.h"
#include "support/text.h"

// One hasher's counts, written by the thread that hashes with it and read by the progress thread.
// Kept on a cache line of its own, so that workers counting never slow each other.
struct alignas(64) ProgressSlot {
  // Bytes digested, counted as each block goes into the digest. One writer: a plain add, relaxed.
  void Add(uint64_t n) {
    bytes.store(bytes.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    file_done.store(file_done.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  // A file of size bytes is being hashed now, shown as name.
  void Begin(SysString name, uint64_t size);
  // The file begun is finished with, hashed or failed.
  void End();

  std::atomic<uint64_t> bytes{0};      // every file's
  std::atomic<uint64_t> files{0};      // files finished with
  std::atomic<uint64_t> file_done{0};  // the current file's
  std::mutex mu;                       // guards the three below
  SysString name;
  uint64_t size = 0;
  bool busy = false;
};

// What the status line says.
struct ProgressFigures {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t rate = 0;  // bytes per second, recently
  SysString name;     // the file shown; empty: none is being hashed
  uint64_t size = 0;  // its size and the bytes of it done
  uint64_t done = 0;
};

// Files from this size on show their share done.
constexpr uint64_t kShareShownFrom = uint64_t{64} << 20;

// Whether the platform's terminal draws a combining mark onto the character before it (no column
// of its own), or gives every character, marks included, a cell.
extern const bool kTerminalJoinsMarks;

// The columns a terminal gives a code point: 2 for the wide East Asian ranges and wide symbols,
// 0 for combining marks and invisible joiners where the terminal joins them (else 1), 1 for
// everything else.
int CodePointColumns(uint32_t c);

// name fitted into columns columns: shown whole when it fits, else its start and end kept around
// "..." in its middle, never a character or its marks cut apart. Control characters, and bytes or
// units that form no character, show as '?' so that nothing in a name acts on the terminal or
// breaks the line.
SysString FitName(const SysString& name, int columns);

// A count of bytes the way a person reads it: "512 B", "1.5 KiB", "3.4 GiB" (binary units).
SysString HumanBytes(uint64_t bytes);

// The status line for a terminal width columns wide: it never takes the last column (some
// terminals wrap there), so it stays one line. "12 files, 3.4 GiB, 812.3 MiB/s  big.iso 43%".
SysString StatusText(const ProgressFigures& f, int width);

// The figures of the run's slots: counts summed; shown, the busy file of most bytes (the first
// slot of them on a tie), or none.
ProgressFigures GatherFigures(std::vector<ProgressSlot>& slots);

// The recent rate: bytes per second over the samples of the last few seconds.
class RateMeter {
 public:
  void Add(uint64_t ms, uint64_t bytes);
  uint64_t rate() const;

 private:
  static constexpr uint64_t kWindowMs = 3000;
  struct Sample {
    uint64_t ms, bytes;
  };
  std::vector<Sample> samples_;
};

// When the line is drawn: not in a run's first second, then at most every kRedrawMs.
class DrawClock {
 public:
  static constexpr uint64_t kFirstMs = 1000;
  static constexpr uint64_t kRedrawMs = 250;
  // ms since the run started; true when a draw is due now (and counts it as made).
  bool Due(uint64_t ms);

 private:
  bool drawn_ = false;
  uint64_t last_ = 0;
};

// The terminal on standard error that the status line is drawn on.
class ProgressTerminal : public StatusTerminal {
 public:
  // Columns of the terminal now (it may be resized during a run); 0 when unknown.
  virtual int Width() = 0;
  // Standard output is a pipe or a socket: another program takes the output, and may well write
  // to this same terminal, where it would meet the line.
  virtual bool OutputIsPipe() const = 0;
};

// Standard error's terminal (Linux: a tty; Windows: a console), or null when it is none.
std::unique_ptr<ProgressTerminal> OpenProgressTerminal();

// What the options say of the line: --progress, --no_progress (the last given wins), or neither.
enum class ProgressChoice { kAuto, kOn, kOff };

// The terminal the line is drawn on, or null: none with kOff, none where open finds no terminal,
// and with kAuto none while standard output is a pipe or a socket.
std::unique_ptr<ProgressTerminal> ChooseProgressTerminal(ProgressChoice choice,
                                                         std::unique_ptr<ProgressTerminal> (*open)() =
                                                             OpenProgressTerminal);

// The display of one run: with a terminal, a thread that draws the status line on it a few times
// a second once the run has gone on for a second, and the slots the hashers count into; without
// one, nothing at all (no thread, no slots).
class TProgress {
 public:
  TProgress(std::unique_ptr<ProgressTerminal> terminal, int slots);
  ~TProgress() { Stop(); }
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // The slot of hasher k, or null when nothing is shown.
  ProgressSlot* slot(int k) { return terminal_ ? &slots_[static_cast<size_t>(k)] : nullptr; }
  // Ends the display: the thread stops and the line is erased, so the terminal holds what it
  // would hold without it.
  void Stop();

 private:
  void Loop();

  std::unique_ptr<ProgressTerminal> terminal_;
  std::vector<ProgressSlot> slots_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
};
