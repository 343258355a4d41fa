// The read ring: plan, reads kept in flight in batches or sliding, waited for in issue order,
// digest fed in file order.
#include "app/read/file_hasher.h"

#include <cstdarg>

#include "app/progress/progress.h"
#include "app/read/file_flight.h"
#include "app/read/flight_io.h"
#include "app/read/stream_source.h"
#include "app/input/list_source.h"
#include "app/input/standard_input.h"
#include "support/console.h"
#include "support/error_text.h"
#include "support/globals.h"
#include "support/path.h"

namespace {
constexpr uint32_t kUseCache = 1;

constexpr uint64_t kRequestAlign = 32768;  // every request length is a multiple of this
}  // namespace

ReadPlan PlanReads(uint64_t size, uint32_t io_unit, uint32_t ovl) {
  uint64_t u = io_unit;
  const uint64_t o = ovl;
  uint64_t blocks = (size + u - 1) / u;
  while (blocks * 2 < o && u > 32768) {
    u >>= 1;
    blocks = (size + u - 1) / u;
  }
  return ReadPlan{u, blocks, o < blocks ? o : blocks};
}

int BinToHexW(const uint8_t* bytes, int count, SysChar* out) {
  static const char digits[] = "0123456789abcdef";
  for (int k = 0; k < count; ++k) {
    out[2 * k] = static_cast<SysChar>(digits[bytes[k] >> 4]);
    out[2 * k + 1] = static_cast<SysChar>(digits[bytes[k] & 15]);
  }
  out[2 * count] = 0;
  return 2 * count;
}

SysString SetUpErrorText(SetUpError error, uint64_t pool_bytes) {
  switch (error) {
    case SetUpError::kNone:
      break;
    case SetUpError::kBadIoUnit:
      return SYS_TEXT("--io_unit takes 32 KiB times a power of two: 32, 64, 128 ... 1048576\n");
    case SetUpError::kBadOvl:
      return SYS_TEXT("--ovl takes 1 to 1024 reads in flight\n");
    case SetUpError::kPoolTooLarge:
      return SYS_TEXT("io_unit times ovl must stay below 4 GiB\n");
    case SetUpError::kNoPool:
      return FormatSysString(SYS_TEXT("Can't reserve the read pool (%lld bytes)\n"), static_cast<long long>(pool_bytes));
  }
  return SysString();
}

TFileHasher::TFileHasher() = default;
TFileHasher::~TFileHasher() = default;

SetUpError TFileHasher::SetUp(HashType type, bool use_cache, uint32_t io_unit, uint32_t ovl,
                              TReadEngine::Mode mode) {
  flags_ = use_cache ? kUseCache : 0;
  io_unit_ = io_unit ? io_unit : 1048576;
  ovl_ = ovl ? ovl : 8;
  files_ = bytes_ = 0;
  (void)SelectAlgorithm(type);
  // Every read of the plan must stay a multiple of 32 KiB no larger than io_unit.
  if (io_unit_ < kMinIoUnit || io_unit_ > kMaxIoUnit || io_unit_ % kMinIoUnit ||
      ((io_unit_ / kMinIoUnit) & (io_unit_ / kMinIoUnit - 1)))
    return SetUpError::kBadIoUnit;
  if (ovl_ > kMaxOvl) return SetUpError::kBadOvl;
  const uint64_t pool = uint64_t{io_unit_} * ovl_;
  if (pool > UINT32_MAX) return SetUpError::kPoolTooLarge;
  pool_.FreeBuf();
  set_up_error_ = SetUpError::kNone;
  slots_.resize(ovl_);
  if (!kPlatformLazyPool && !ReservePool()) return SetUpError::kNoPool;
  engine_ = std::make_unique<TReadEngine>(ovl_, mode);
  return SetUpError::kNone;
}

bool TFileHasher::ReservePool() {
  if (refuse_pool_for_test || !pool_.AllocBuf(io_unit_ * ovl_)) {
    refuse_pool_for_test = false;
    return false;
  }
  for (uint32_t k = 0; k < ovl_; ++k) slots_[k].buf = pool_.buf() + uint64_t{k} * io_unit_;
  return true;
}

bool TFileHasher::PointSlots(uint64_t unit, uint64_t ovl) {
  if (kPlatformLazyPool && unit * ovl <= kSmallReads) {
    if (!small_.buf() && !small_.AllocBuf(kSmallReads)) return false;
    for (uint64_t k = 0; k < ovl; ++k) slots_[static_cast<size_t>(k)].buf = small_.buf() + k * unit;
    return true;
  }
  if (pool_.buf()) {
    for (uint64_t k = 0; k < ovl; ++k) slots_[static_cast<size_t>(k)].buf = pool_.buf() + k * io_unit_;
    return true;
  }
  return ReservePool();
}

bool TFileHasher::SelectAlgorithms(const HashType* types, size_t n) {
  if (n == 0 || n > kMostDigests) return false;
  bool ok = true;
  while (digests_.size() < n) digests_.push_back(std::make_unique<TMessageDigest>());
  for (size_t k = 0; k < n; ++k) ok = digests_[k]->Init(types[k]) && ok;
  count_ = n;
  results_.resize(n * kMaxDigestSize);
  return ok;
}

void TFileHasher::Feed(const uint8_t* data, size_t n) {
  // Several digests take the block in pieces that stay in the processor's nearest caches while
  // each of them takes them, so that only the first reads a piece from memory (a block read
  // around the system cache is in no processor cache).
  constexpr size_t kPiece = 64 * 1024;
  const size_t piece = count_ > 1 ? kPiece : n;
  for (size_t at = 0; at < n; at += piece) {
    const size_t len = n - at < piece ? n - at : piece;
    for (size_t k = 0; k < count_; ++k) (void)digests_[k]->Update(data + at, len);
  }
}

void TFileHasher::ResetDigests() {
  for (size_t k = 0; k < count_; ++k) (void)digests_[k]->Reset();
}

void TFileHasher::FinalDigests(uint8_t* out) {
  for (size_t k = 0; k < count_; ++k) (void)digests_[k]->Final(out + k * kMaxDigestSize);
}

const SysChar* TFileHasher::FailureName::c_str() const {
  if (!name_) {
    made_ = hasher_->ShownName(path_);
    name_ = made_.c_str();
  }
  return name_;
}

bool TFileHasher::HashFile(const SysChar* path, size_t display_offset) {
  int open_error = 0;
  if (!DigestFile(path, display_offset, results_.data(), &open_error)) return false;
  PrintResult(path, display_offset, results_.data());
  return true;
}

void TFileHasher::Fail(const SysChar* format, ...) {
  if (!report_failures_ && !failure_sink_) return;
  va_list ap;
  va_start(ap, format);
  SysString line = VFormatSysString(format, ap);
  va_end(ap);
  if (failure_sink_)
    *failure_sink_ += line;
  else
    Emit(std::move(line), true);
}

void TFileHasher::Emit(SysString line, bool side) {
  if (side && side_output_)
    side_output_->push_back(std::move(line));
  else if (output_)
    output_->push_back(std::move(line));
  else
    PrintOn(side ? SideLineChannel(format_) : Channel::kOut, line.c_str());
}

void TFileHasher::EmitPlan(uint64_t unit, uint64_t ovl) {
  if (verbose)
    Emit(FormatSysString(SYS_TEXT("  io_unit=%lldKB ovl=%lld\n"), static_cast<long long>(unit / 1024),
                         static_cast<long long>(ovl)),
         true);
}

namespace {
// Ends the file's turn on the progress line however its reading ends.
struct ProgressEnd {
  ProgressSlot* slot;
  ~ProgressEnd() {
    if (slot) slot->End();
  }
};
}  // namespace

namespace {
// Points the hasher's failure sink at the caller's text for one call.
struct SinkScope {
  SysString*& sink;
  SinkScope(SysString*& s, SysString* to) : sink(s) {
    if (to) to->clear();
    sink = to;
  }
  ~SinkScope() { sink = nullptr; }
};
}  // namespace

TFileHasher::FailureName TFileHasher::NameForFailure(const SysChar* path, size_t display_offset) const {
  // Failure lines name the file as its result line would: in the list forms by the name shown
  // there (made only if a line needs it), in the tool's form under its header; a check names it
  // as its list does.
  if (failure_name_) return FailureName(failure_name_->c_str());
  if (shown_prefix_ && format_ != OutputFormat::kVorsum) return FailureName(*this, path);
  return FailureName(path + display_offset);
}

bool TFileHasher::DigestFile(const SysChar* path, size_t display_offset, uint8_t* digest, int* open_error,
                             SysString* failure_line) {
  *open_error = 0;
  const SinkScope scope(failure_sink_, failure_line);
  ResetDigests();  // from the initial state even when the previous file failed half-way
  set_up_error_ = SetUpError::kNone;
  const FailureName name = NameForFailure(path, display_offset);
  TReadFile file(*engine_);
  if (const int e = file.Open(path, flags_ & kUseCache)) {
    *open_error = e;
    Fail(SYS_TEXT("Can't open \"%s\" (%s)\n"), name.c_str(), ErrorCodeText(e).c_str());
    return false;
  }
  uint64_t size = 0;
  if (const int e = file.GetSize(&size)) {
    Fail(SYS_TEXT("Can't get size \"%s\" (%s)\n"), name.c_str(), ErrorCodeText(e).c_str());
    return false;
  }
  // Files read from the device: the next ones may well be too, and are kept in flight.
  if (file.size_known() && size > 0) NoteRead(file.wholly_uncached());
  if (after_size_for_test) after_size_for_test(path);
  if (!ReadOpened(file, size, file.size_known(), path, display_offset, name)) return false;
  file.Close();
  FinalDigests(digest);
  return true;
}

bool TFileHasher::ReadOpened(TReadSource& file, uint64_t size, bool size_known, const SysChar* path,
                             size_t display_offset, const FailureName& name) {
  if (progress_) {
    // Shown as the list forms show it: the argument as given and the walk's part after it.
    progress_->Begin(shown_prefix_ ? ListShownName(path) : SysString(path + display_offset), size);
  }
  const ProgressEnd progress_end{progress_};
  return !size_known ? ReadToEndAndDigest(file, name) : size == 0 || ReadAndDigest(file, size, name);
}

void TFileHasher::DigestWhole(const uint8_t* data, uint32_t n, uint8_t* digest) {
  ResetDigests();
  Feed(data, n);
  FinalDigests(digest);
}

bool TFileHasher::DigestStandardInput(uint8_t* digest, int* open_error, SysString* failure_line) {
  *open_error = 0;
  const SinkScope scope(failure_sink_, failure_line);
  ResetDigests();
  set_up_error_ = SetUpError::kNone;
  const SysChar* name = SYS_TEXT("-");
  ListFile input;
  if (!input.Open(name, open_error)) {
    Fail(SYS_TEXT("Can't open \"%s\" (%s)\n"), name, ErrorCodeText(*open_error).c_str());
    return false;
  }
  if (progress_) progress_->Begin(SysString(name), 0);  // no size: no share done to show
  const ProgressEnd progress_end{progress_};
  TStreamSource source([&input](char* to, size_t n, size_t* got, int* error) { return input.Read(to, n, got, error); });
  // A stream has no size to plan by: it is read as the files the system makes up are read.
  if (!ReadToEndAndDigest(source, name)) return false;
  FinalDigests(digest);
  return true;
}

bool TFileHasher::HashStandardInput() {
  int open_error = 0;
  if (!DigestStandardInput(results_.data(), &open_error)) return false;
  PrintResult(SYS_TEXT("-"), 0, results_.data());
  return true;
}

SysString TFileHasher::ListShownName(const SysChar* path) const {
  return (shown_prefix_ ? *shown_prefix_ : SysString()) + (TextLength(path) >= shown_base_ ? path + shown_base_ : path);
}

SysString TFileHasher::ShownName(const SysChar* path) const {
  SysString shown = ListShownName(path);
  // A list names files with '/' on every system, so that it reads back on either.
  if (format_ != OutputFormat::kVorsum)
    for (SysChar& c : shown)
      if (c == kPathSep) c = '/';
  return shown;
}

void TFileHasher::PrintResult(const SysChar* path, size_t display_offset, const uint8_t* digest) {
  const bool own = format_ == OutputFormat::kVorsum;
  const SysString shown = own ? SysString() : ShownName(path);
  SysChar hex[2 * kMaxDigestSize + 1];
  for (size_t k = 0; k < count_; ++k) {
    const HashType type = digests_[k]->type();
    BinToHexW(digest + k * kMaxDigestSize, DigestSize(type), hex);
    Emit(own ? FormatSysString(SYS_TEXT("  %s <%s>: %s\n"), HashTypeName(type), hex, path + display_offset)
             : FormatResultLine(format_, type, hex, shown),
         false);
  }
}

bool TFileHasher::ReadAndDigest(TReadSource& file, uint64_t size, const FailureName& name) {
  const ReadPlan plan = PlanReads(size, io_unit_, ovl_);
  const uint64_t u = plan.unit, blocks = plan.blocks;
  const uint64_t o = file.Depth(plan.ovl);
  if (!PointSlots(u, o)) {
    set_up_error_ = SetUpError::kNoPool;
    return false;
  }
  EmitPlan(u, plan.ovl);

  uint64_t i = 0, j = 0, total = 0;
  // On every way out, wait for whatever is still in flight: no read into the pool may outlive
  // this call, nor the file handle that the caller closes next.
  struct Drain {
    TReadSource& file;
    std::vector<TReadSlot>& slots;
    const uint64_t& i;
    const uint64_t& j;
    uint64_t o;
    ~Drain() {
      for (uint64_t k = j; k < i; ++k) {
        TReadSlot& s = slots[static_cast<size_t>(k % o)];
        if (s.pending) {
          uint32_t ignored_done = 0;
          int ignored_err = 0;
          (void)file.Wait(s, &ignored_done, &ignored_err);
          s.pending = 0;
        }
      }
    }
  } drain{file, slots_, i, j, o};

  while (j < blocks) {
    bool later = false;
    while (i < blocks && i - j < o) {
      TReadSlot& s = slots_[static_cast<size_t>(i % o)];
      const uint64_t offset = i * u;
      const uint64_t len = u < size - offset ? u : size - offset;
      s.pending = static_cast<uint32_t>(len);
      s.done = 0;
      const uint32_t request = static_cast<uint32_t>((len + kRequestAlign - 1) / kRequestAlign * kRequestAlign);
      uint32_t n = 0;
      int err = 0;
      switch (file.Issue(s, offset, request, &n, &err)) {
        case IssueResult::kDone:
          s.pending = 0;
          s.done = n;
          break;
        case IssueResult::kPending:
          break;
        case IssueResult::kLater:  // issued again once the reads before it are waited for
          s.pending = 0;
          later = true;
          break;
        case IssueResult::kFailed:
          s.pending = 0;
          file.Cancel();
          Fail(SYS_TEXT("ReadFile err (%s) in \"%s\"\n"), ErrorCodeText(err).c_str(), name.c_str());
          return false;
      }
      if (later) break;
      ++i;
    }
    // Batches wait for every read issued; the sliding ring for the oldest only, so that its slot
    // takes the next block at once while the others are still being read.
    const uint64_t until = shape_ == RingShape::kBatches || later ? i : j + 1;
    for (; j < until; ++j) {
      TReadSlot& s = slots_[static_cast<size_t>(j % o)];
      // Only a read in flight is waited for. One that finished at issue has its count already,
      // and one that met the end of the file at issue never started: on Windows nothing would
      // ever signal it, and the wait would never return.
      if (s.pending) {
        int err = 0;
        const bool ok = file.Wait(s, &s.done, &err);
        s.pending = 0;
        if (!ok) {
          Fail(SYS_TEXT("ReadFileWait err (%s) in \"%s\"\n"), ErrorCodeText(err).c_str(), name.c_str());
          ++j;  // this one is finished with; the drain waits for the rest
          return false;
        }
      }
      Feed(s.buf, s.done);
      total += s.done;
      if (progress_) progress_->Add(s.done);
    }
  }
  if (total == size) {
    bytes_ += total;
    ++files_;
    return true;
  }
  Fail(SYS_TEXT("read size err (%lld of %lld) in \"%s\"\n"), static_cast<long long>(total),
                static_cast<long long>(size), name.c_str());
  return false;
}

bool TFileHasher::ReadToEndAndDigest(TReadSource& file, const FailureName& name) {
  if (!PointSlots(io_unit_, 1)) {
    set_up_error_ = SetUpError::kNoPool;
    return false;
  }
  EmitPlan(io_unit_, 1);
  (void)file.Depth(1);
  // One request at a time: such content is made up as it is read, so there is nothing to gain
  // from reads in flight, and each next offset is known only once the last read has ended.
  TReadSlot& s = slots_[0];
  uint64_t total = 0;
  for (;;) {
    uint32_t n = 0;
    int err = 0;
    s.pending = io_unit_;
    s.done = 0;
    switch (file.Issue(s, total, io_unit_, &n, &err)) {
      case IssueResult::kDone:
        s.pending = 0;
        s.done = n;
        break;
      case IssueResult::kPending: {
        const bool ok = file.Wait(s, &s.done, &err);
        s.pending = 0;
        if (!ok) {
          Fail(SYS_TEXT("ReadFileWait err (%s) in \"%s\"\n"), ErrorCodeText(err).c_str(), name.c_str());
          return false;
        }
        break;
      }
      case IssueResult::kFailed:
      case IssueResult::kLater:  // never said with nothing in flight
        s.pending = 0;
        Fail(SYS_TEXT("ReadFile err (%s) in \"%s\"\n"), ErrorCodeText(err).c_str(), name.c_str());
        return false;
    }
    if (s.done == 0) break;
    Feed(s.buf, s.done);
    total += s.done;
    if (progress_) progress_->Add(s.done);
  }
  // Counted like any file: one that held nothing adds nothing.
  if (total) {
    bytes_ += total;
    ++files_;
  }
  return true;
}

TFileHasher::Turn TFileHasher::CurrentTurn() const {
  Turn turn{shown_prefix_, shown_base_, failure_name_, report_failures_, output_, side_output_, failure_sink_, {},
            count_};
  for (size_t k = 0; k < count_; ++k) turn.types[k] = digests_[k]->type();
  return turn;
}

void TFileHasher::SetTurn(const Turn& turn) {
  shown_prefix_ = turn.shown_prefix;
  shown_base_ = turn.shown_base;
  failure_name_ = turn.failure_name;
  report_failures_ = turn.report_failures;
  output_ = turn.output;
  side_output_ = turn.side_output;
  failure_sink_ = turn.failure_sink;
  // A check's lists may switch algorithms between files in flight.
  bool same = turn.count == count_;
  for (size_t k = 0; same && k < count_; ++k) same = digests_[k]->type() == turn.types[k];
  if (!same) (void)SelectAlgorithms(turn.types, turn.count);
}

void TFileHasher::NoteRead(bool from_device) {
  if (from_device)
    cold_score_ = cold_score_ + kColdStep < kColdMost ? cold_score_ + kColdStep : kColdMost;
  else if (cold_score_)
    --cold_score_;
  if (!flight_on_ && cold_score_ >= kColdForFlight) StartFlight();
  if (flight_on_ && cold_score_ == 0) flight_on_ = false;
}

void TFileHasher::StartFlight() {
  if (flight_) {
    flight_on_ = !flight_->broken();  // on again after a run of cached files
    return;
  }
  if (flight_tried_ || flight_files_ == 0 || (flags_ & kUseCache)) return;
  flight_tried_ = true;
  std::unique_ptr<TFlightSource> source = MakeFlightSource(*engine_);
  if (!source) return;
  // The bytes in flight come out of the read pool's size: a file flies when its one read fits a
  // share of it, and the shares are never more than the pool.
  const uint64_t pool = uint64_t{io_unit_} * ovl_;
  const uint32_t read_max = static_cast<uint32_t>(pool < kSmallReads ? pool : kSmallReads);
  uint64_t files = pool / read_max;
  if (files > flight_files_) files = flight_files_;
  auto flight = std::make_unique<TFileFlight>(*this, std::move(source), static_cast<uint32_t>(files), read_max);
  if (!flight->SetUp()) return;
  flight_ = std::move(flight);
  flight_on_ = true;
}

void TFileHasher::set_flight_source_for_test(std::unique_ptr<TFlightSource> source, uint32_t files) {
  flight_tried_ = true;
  cold_score_ = kColdMost;  // as after a run of files from the device
  flight_files_ = files;
  flight_ = std::make_unique<TFileFlight>(*this, std::move(source), files, kSmallReads);
  flight_on_ = flight_->SetUp();
}

bool TFileHasher::BeginDigest(const SysChar* path, size_t display_offset, SysString* failure_line, FileDone done,
                              std::function<void()> over) {
  if (flight_on_) {
    if (failure_line) failure_line->clear();
    Turn turn = CurrentTurn();
    turn.failure_sink = failure_line;
    flight_->Begin(path, display_offset, turn, std::move(done), std::move(over));
    flight_->EndOvers();  // of other files, ended while this one waited for room
    return false;
  }
  FileResult result;
  const uint64_t files = files_, bytes = bytes_;
  result.ok = DigestFile(path, display_offset, result.digest, &result.open_error, failure_line);
  result.files = files_ - files;
  result.bytes = bytes_ - bytes;
  result.set_up_failure = SetUpFailure();
  done(result);
  return true;
}

bool TFileHasher::FlightRoom() const { return !flight_on_ || flight_->Room(); }

bool TFileHasher::FlightBusy() const { return flight_ && flight_->Busy(); }

void TFileHasher::Pump(bool wait) {
  if (!flight_) return;
  flight_->Pump(wait);
  // The system refused to go on: the next files are read in their turn.
  if (flight_->broken()) flight_on_ = false;
  flight_->EndOvers();
}
