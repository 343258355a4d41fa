// The directory walk: files of a listing in the system's order under a header line, then,
// with recursion, each subdirectory depth-first. Files are handed to the run's workers and their
// lines shown in walk order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/jobs/ordered_run.h"
#include "app/read/file_hasher.h"
#include "app/walk/dir_enum.h"
#include "app/walk/dir_ahead.h"
#include "support/text.h"

// One file for a worker: its path, where its shown name starts, and for the list forms the
// argument as given and the unit where the walk's part of the path starts.
struct FileJob {
  SysString path;
  size_t display_offset = 0;
  std::shared_ptr<const SysString> shown_prefix;
  size_t shown_base = 0;
  bool standard_input = false;  // the file is standard input, path "-"
  EntryState state;  // from the listing, where the walk was asked for it (WalkOutput::want_state)
};

// What hashing one file gave: the lines it prints, whether it was hashed, what it counted.
struct FileOutcome {
  std::vector<SysString> lines;       // the result lines, one for each digest
  std::vector<SysString> side_lines;  // the others (plan, failure), shown before it on their channel
  bool ok = false;
  uint64_t files = 0;
  uint64_t bytes = 0;
  SysString ended_by;  // the hasher could not set up what the file needed: the run ends
  // Run on the walking thread in the file's showing turn, after its lines: for a caller that
  // keeps what each file was (a record's update, an audit) in walk order.
  std::function<void()> then;
};

// The name the list forms give a job's file: the argument as given, then the walk's part of its
// path, '/' between the parts on every system.
SysString ListedName(const FileJob& job);

// Hashes one file on the given worker (0 when the run has no workers).
using FileHashFn = std::function<void(int worker, const FileJob& job, FileOutcome* outcome)>;

// Hashes with the hasher of each worker, which nothing else touches meanwhile.
FileHashFn HashWith(const Hashers& hashers);

// Begins hashing one file on the given worker, kept in flight with others where its hasher keeps
// files in flight; done once the outcome is complete, after the job and outcome are let go here.
using FileFlightFn = std::function<void(int worker, std::shared_ptr<const FileJob> job,
                                        std::shared_ptr<FileOutcome> outcome, TOrderedRun::Done done)>;

// FileFlightFn with the hasher of each worker.
FileFlightFn FlyWith(const Hashers& hashers);

// The hashers' flights, as the run keeps its items in flight on them (one per worker).
class HasherFlights {
 public:
  explicit HasherFlights(const Hashers& hashers);
  std::vector<TOrderedRun::Flight*> list();
  // Whether a file handed out now would be kept in flight: by the workers, or by the first hasher
  // when the run has none.
  bool Flying(const TOrderedRun& run) const;
  // Whether the files are read from the device mostly (with workers: whenever they fly), or from
  // the cache again.
  bool Cold(const TOrderedRun& run) const;
  bool Warm(const TOrderedRun& run) const;

 private:
  class Flight final : public TOrderedRun::Flight {
   public:
    explicit Flight(TFileHasher& hasher) : hasher_(hasher) {}
    bool Room() override { return hasher_.FlightRoom(); }
    bool Busy() override { return hasher_.FlightBusy(); }
    void Pump(bool wait) override { hasher_.Pump(wait); }
    const TFileHasher& hasher() const { return hasher_; }

   private:
    TFileHasher& hasher_;
  };
  std::vector<Flight> flights_;
};

// Where the walk's lines and files go. Everything here belongs to the thread that walks, which is
// also the one that shows the lines; workers only call hash.
struct WalkOutput {
  TOrderedRun* run = nullptr;
  FileHashFn hash;
  // Where set, files are kept in flight with this whenever flights says they fly.
  FileFlightFn fly;
  const HasherFlights* flights = nullptr;
  // Where set, a recursive walk's directories are listed ahead of it.
  TDirAhead* ahead = nullptr;
  OutputFormat format = OutputFormat::kVorsum;
  std::shared_ptr<const SysString> shown_prefix;  // the list forms' view of the current argument
  size_t shown_base = 0;
  bool want_state = false;  // each file's size and time from its listing, for a record
  uint64_t files = 0;  // counted by the files shown, for the totals
  uint64_t bytes = 0;
};

// path: the shared path buffer (kPathBufUnits) holding directory + pattern; dirlen: units of the
// directory part with its final separator; display_offset: units of prefix that messages skip;
// literal: the pattern is one name, wildcard characters and all. False when the pattern could not
// be enumerated.
bool WalkPath(WalkOutput& out, SysChar* path, int dirlen, int display_offset, bool literal = false);

// Standard input given as a path: hashed in its turn like a file, under a header of its own in
// the tool's form ("- :", which names no directory), or a failure line when the run has read it
// already.
void WalkStandardInput(WalkOutput& out);

// Ends the run in the showing turn of a file whose hasher the system refused what it needed
// (the line says what, on standard error); the tool then exits with -1.
void EndRunForSetUp(TOrderedRun& run, const SysString& line);

// Adds a line of the run's own (no result line) to the output of the form, in its turn; a
// failure's line marks the run failed.
void ShowLine(TOrderedRun& run, OutputFormat format, SysString line, bool failure);

// The line for a path longer than the system opens (dir and name shown one after the other);
// counts as a failure of the run.
void ReportPathTooLong(TOrderedRun& run, OutputFormat format, const SysChar* dir, const SysChar* name);

// Forgets the last directory header, as at the start of the process.
void ResetLastPrintedDir();
