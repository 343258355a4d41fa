// TFileHasher: reads files through the ring of uncached reads and prints their digests, one at a
// time, or on Linux several kept in flight at once. A run hashing several files at once has one
// per worker thread; none is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/format/list_format.h"
#include "app/read/read_io.h"
#include "digest/message_digest.h"
#include "support/text.h"
#include "support/vbuf.h"

struct ProgressSlot;
class TFileFlight;
class TFlightSource;

// How a file of a given size is read: blocks of `unit` bytes, up to `ovl` of them in flight.
struct ReadPlan {
  uint64_t unit;
  uint64_t blocks;
  uint64_t ovl;
};

// Small files are split so that several reads can be in flight, but never below 32 KiB by halving.
ReadPlan PlanReads(uint64_t size, uint32_t io_unit, uint32_t ovl);

// Reads smaller than this, or not this times a power of two, would break the alignment of
// uncached reads.
constexpr uint32_t kMinIoUnit = 32768;
// The largest read one request transfers whole on both systems: Linux ends any single read at
// 2 GiB less a page, and the ring does not ask again for the rest.
constexpr uint32_t kMaxIoUnit = uint32_t{1} << 30;
// More reads in flight than this gain nothing and only hold system resources.
constexpr uint32_t kMaxOvl = 1024;

enum class SetUpError { kNone, kBadIoUnit, kBadOvl, kPoolTooLarge, kNoPool };

// The line that says why a run could not be set up (pool_bytes: io_unit times ovl).
SysString SetUpErrorText(SetUpError error, uint64_t pool_bytes);

// Plans that fit here are read into a small buffer of ordinary pages: a run of small files never
// touches the pool, nor the huge pages it lies on (two reads of the smallest size).
constexpr uint32_t kSmallReads = 2 * kMinIoUnit;

// The digests one file may be read for at once: a check's entries in a row for one file, with
// the other algorithms of their lengths when the file decides those.
constexpr size_t kMostDigests = 32;

// Writes the 2 × count lower-case hex digits of bytes and a terminator; gives 2 × count.
int BinToHexW(const uint8_t* bytes, int count, SysChar* out);

class TFileHasher {
 public:
  TFileHasher();
  ~TFileHasher();
  TFileHasher(const TFileHasher&) = delete;
  TFileHasher& operator=(const TFileHasher&) = delete;

  // Run set-up: selects the algorithm (the one digest of each file), checks the read settings,
  // reserves and commits the pool and points the slots into it. Settings of 0 take the defaults
  // (1 MiB, 8). Where the pool is lazy, it is reserved by the first file that needs it instead,
  // and what the system refuses then ends that file without a line and shows in set_up_error.
  SetUpError SetUp(HashType type, bool use_cache, uint32_t io_unit, uint32_t ovl,
                   TReadEngine::Mode mode = TReadEngine::Mode::kAsync);

  // Hashes one file and prints its result or failure line; display_offset is where the shown
  // name starts in path.
  bool HashFile(const SysChar* path, size_t display_offset);

  // Hashes one file into digest without printing its result lines, so that the caller decides
  // what to show: kMaxDigestSize bytes for each digest in use, the k-th at k × kMaxDigestSize,
  // every one fed from the same read. A failure's line is kept in failure_line when
  // given (for the caller to print in its own order), else printed unless failures are muted. *open_error gets the system's code when the file could not be opened, else 0.
  bool DigestFile(const SysChar* path, size_t display_offset, uint8_t* digest, int* open_error,
                  SysString* failure_line = nullptr);
  // DigestFile for standard input: read with ordinary reads to its end, named "-" in its lines;
  // *open_error and failure_line as there.
  bool DigestStandardInput(uint8_t* digest, int* open_error, SysString* failure_line = nullptr);
  // HashFile for standard input.
  bool HashStandardInput();
  // Prints the result lines of a file hashed by DigestFile in the run's output form, one for each
  // digest in use, in their order.
  void PrintResult(const SysChar* path, size_t display_offset, const uint8_t* digest);

  // What became of a file begun with BeginDigest.
  struct FileResult {
    bool ok = false;
    int open_error = 0;          // as DigestFile's
    uint64_t files = 0;          // what the file added to the counts
    uint64_t bytes = 0;
    SysString set_up_failure;    // as SetUpFailure after DigestFile
    uint8_t digest[kMostDigests * kMaxDigestSize];  // as DigestFile's
  };
  using FileDone = std::function<void(const FileResult& result)>;
  // DigestFile among other files in flight: once a file has been read around the cache (and where
  // the system keeps files in flight), the next ones are opened, sized and read while the ones
  // before them are, several at once, and each is finished in whatever order the system completes
  // it. done is called once the file is over, with the settings of its turn as they are now (shown
  // path, output, failure name and muting, algorithm, failure_line as DigestFile's), so that it
  // may print there; over once nothing of the file will touch the hasher again. True when the file
  // was over at once: done has been called, and over never is. Else both come from a later Pump
  // (over after everything that Pump does with the hasher). path and what the settings point at
  // stay the caller's until over.
  bool BeginDigest(const SysChar* path, size_t display_offset, SysString* failure_line, FileDone done,
                   std::function<void()> over);
  // Another file may be begun without waiting.
  bool FlightRoom() const;
  // Some file begun is not over yet.
  bool FlightBusy() const;
  // Ends the files whose reads have completed; with wait, first waits for one (only while busy).
  void Pump(bool wait);
  // The next file begun will be kept in flight.
  bool FlightOn() const { return flight_on_; }
  // Most of the last files were read from the device, not the cache: worth looking ahead for.
  bool Cold() const { return cold_score_ >= kColdForLookAhead; }
  // Files kept in flight at once, at most; 0 (the default) reads every file in its turn.
  void set_flight_files(uint32_t files) { flight_files_ = files; }
  // Keeps files in flight through source from the next file on, as many as files at once.
  void set_flight_source_for_test(std::unique_ptr<TFlightSource> source, uint32_t files);

  // Chooses the algorithm for the next files (each line of a list names its own).
  bool SelectAlgorithm(HashType type) { return SelectAlgorithms(&type, 1); }
  // Chooses the digests of the next files, n of them (at least one, at most kMostDigests), in this
  // order: each block read is fed to every one of them before its slot takes the next. A type may
  // come twice.
  bool SelectAlgorithms(const HashType* types, size_t n);
  size_t digest_count() const { return count_; }
  // The form of result lines; headers and totals belong to the tool's own form only.
  void set_format(OutputFormat format) { format_ = format; }
  OutputFormat format() const { return format_; }
  // For the list forms, a file is shown as prefix followed by its path from unit base on (the
  // argument as given, then what the walk found under it), in its result line and its failure
  // lines alike.
  // The prefix stays the caller's, and must outlive the files hashed with it: it is handed over
  // with every file a worker hashes, and a count of its owners kept here would be a memory word
  // that every thread writes for every file.
  void set_shown_path(const SysString* prefix, size_t base) {
    shown_prefix_ = prefix;
    shown_base_ = base;
  }
  // The name the failure lines of the next files give them (a check's: as its list names the
  // file), whatever the form; null: as the form names them. The caller's, kept meanwhile.
  void set_failure_name(const SysString* name) { failure_name_ = name; }
  // Where the progress display counts this hasher's files and bytes; null (the default): nowhere.
  void set_progress(ProgressSlot* slot) { progress_ = slot; }
  // Muted failures leave their report to the caller (a check prints its own verdict).
  void set_report_failures(bool on) { report_failures_ = on; }
  // While set, every line the hasher would print (plan, result and failure lines) is appended
  // here instead, one text a line, for a caller that prints lines in an order of its own; with
  // side_lines, the lines that are no result line (plans, failures) go there, for a caller that
  // prints them on a channel of their own. A file's result line comes after all its other lines.
  void set_output(std::vector<SysString>* lines, std::vector<SysString>* side_lines = nullptr) {
    output_ = lines;
    side_output_ = side_lines;
  }

  // What the system refused of a part set up on first need (the read pool), for the last file,
  // which then ended without a line: the line that says so, empty while all went well.
  SysString SetUpFailure() const { return SetUpErrorText(set_up_error_, uint64_t{io_unit_} * ovl_); }
  // How the ring keeps its reads in flight; the system's own shape unless a test sets another.
  void set_ring_shape(RingShape shape) { shape_ = shape; }
  // Makes the next reservation of the pool fail, as a system out of address space would.
  bool refuse_pool_for_test = false;

  uint64_t files() const { return files_; }
  uint64_t bytes() const { return bytes_; }
  uint32_t io_unit() const { return io_unit_; }
  uint32_t ovl() const { return ovl_; }
  TReadEngine* engine() const { return engine_.get(); }
  const VBuf& pool() const { return pool_; }
  const TMessageDigest& digest(size_t k = 0) const { return *digests_[k]; }
  TMessageDigest& digest(size_t k = 0) { return *digests_[k]; }

  // Called between sizing a file and reading it, so that tests can change the file meanwhile.
  std::function<void(const SysChar* path)> after_size_for_test;

  // The name a failure line gives a file: ready, or made from its path by the hasher only when a
  // line needs it (the list forms' shown name is a copy of the path, not worth making for every
  // file when failures are rare).
  class FailureName {
   public:
    FailureName(const SysChar* name) : name_(name) {}  // a ready name stands for itself
    FailureName(const TFileHasher& hasher, const SysChar* path) : hasher_(&hasher), path_(path) {}
    FailureName(const FailureName&) = delete;  // a copy would point into the name it copied
    FailureName& operator=(const FailureName&) = delete;
    const SysChar* c_str() const;

   private:
    const TFileHasher* hasher_ = nullptr;
    const SysChar* path_ = nullptr;
    mutable const SysChar* name_ = nullptr;
    mutable SysString made_;
  };

  // The ring over one open source of size bytes: every block read, digested in file order and
  // counted; false after its failure line. HashFile's step, open to tests through any source.
  bool ReadAndDigest(TReadSource& file, uint64_t size, const FailureName& name);
  // For a file whose size means nothing: reads it from the start, one request at a time, until
  // a read gives nothing, and digests what it held.
  bool ReadToEndAndDigest(TReadSource& file, const FailureName& name);

 private:
  friend class TFileFlight;
  // What a file's lines and digest depend on besides its path: kept with each file in flight.
  struct Turn {
    const SysString* shown_prefix;
    size_t shown_base;
    const SysString* failure_name;
    bool report_failures;
    std::vector<SysString>* output;
    std::vector<SysString>* side_output;
    SysString* failure_sink;
    HashType types[kMostDigests];  // the digests in use
    size_t count;
  };
  Turn CurrentTurn() const;
  void SetTurn(const Turn& turn);
  // The name a file's failure lines give it, made only if a line needs it.
  FailureName NameForFailure(const SysChar* path, size_t display_offset) const;
  // The rest of DigestFile once the file is open, sized and changed by the test hook: its reads
  // and the digest fed with them, under the progress line.
  bool ReadOpened(TReadSource& file, uint64_t size, bool size_known, const SysChar* path, size_t display_offset,
                  const FailureName& name);
  // The digest of a file held whole in memory.
  void DigestWhole(const uint8_t* data, uint32_t n, uint8_t* digest);
  // Files in flight from the next one on, where the system has them.
  void StartFlight();
  // Counts a file read from the device (from_device), or from the cache, into the score that turns
  // files in flight on and off: a few files from the device in a row turn it on, as many files
  // from the cache as it takes to make up for them turn it off. A tree the cache holds but for a
  // few files scattered through it stays one file at a time, which costs it less.
  void NoteRead(bool from_device);
  static constexpr uint32_t kColdStep = 8;           // a file from the device; one from the cache: 1
  static constexpr uint32_t kColdMost = 64;
  static constexpr uint32_t kColdForFlight = 16;     // two files from the device in a row
  static constexpr uint32_t kColdForLookAhead = 48;  // six

  VBuf pool_;
  VBuf small_;  // kSmallReads bytes on ordinary pages, reserved on first use
  // The digests each block is fed to: the first count_ are in use, any after them kept for a later
  // file that takes more (a check's lists switch between one and several).
  std::vector<std::unique_ptr<TMessageDigest>> digests_;
  size_t count_ = 0;
  std::vector<uint8_t> results_;  // kMaxDigestSize bytes for each digest in use
  std::vector<TReadSlot> slots_;
  uint32_t flags_ = 0;  // bit 0: read through the system cache
  uint32_t io_unit_ = 1048576;
  uint32_t ovl_ = 8;
  uint64_t files_ = 0;
  uint64_t bytes_ = 0;
  std::unique_ptr<TReadEngine> engine_;
  RingShape shape_ = kPlatformRingShape;
  SetUpError set_up_error_ = SetUpError::kNone;
  OutputFormat format_ = OutputFormat::kVorsum;
  const SysString* shown_prefix_ = nullptr;
  size_t shown_base_ = 0;
  bool report_failures_ = true;
  SysString* failure_sink_ = nullptr;  // set while DigestFile keeps the failure line for its caller
  std::vector<SysString>* output_ = nullptr;
  std::vector<SysString>* side_output_ = nullptr;
  ProgressSlot* progress_ = nullptr;
  uint32_t flight_files_ = 0;
  uint32_t cold_score_ = 0;
  bool flight_on_ = false;
  bool flight_tried_ = false;  // the system was asked for files in flight, which it may refuse

  // A failure's line: kept in the sink, else printed, or dropped when failures are muted.
  void Fail(const SysChar* format, ...) SYS_PRINTF_FORMAT(2, 3);
  // Prints one line, or keeps it in the output lines while they are set. A line that is no
  // result line is a side line: printed on the form's channel for such lines.
  void Emit(SysString line, bool side);
  void EmitPlan(uint64_t unit, uint64_t ovl);
  // Feeds n bytes to every digest in use; Reset and Final each of them.
  void Feed(const uint8_t* data, size_t n);
  void ResetDigests();
  void FinalDigests(uint8_t* out);
  const SysString* failure_name_ = nullptr;
  // A file's name as the list forms show it: the shown prefix, then its path from the shown base.
  SysString ListShownName(const SysChar* path) const;
  // ListShownName as the lines show it: with '/' between the parts in the list forms.
  SysString ShownName(const SysChar* path) const;
  // Reserves and commits the pool and points the slots into it.
  bool ReservePool();
  // Points the first ovl slots at buffers for blocks of unit bytes: the small buffer when they all
  // fit there, else the pool (reserved now if it is not yet). False when the system refuses.
  bool PointSlots(uint64_t unit, uint64_t ovl);
  // Last, so that it goes first: its files read through the engine.
  std::unique_ptr<TFileFlight> flight_;
};

// The hashers of a run: one per worker thread (one in all for a run without workers).
using Hashers = std::vector<std::unique_ptr<TFileHasher>>;
