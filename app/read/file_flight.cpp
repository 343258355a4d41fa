// Files in flight: each slot holds one file from its open to its end, with the settings of its
// turn; a file read whole in one request is digested when that read completes, any other is read
// in its turn through the ring as soon as it is open, and the lines and counts come out as a run
// of one file at a time would make them.
#include "app/read/file_flight.h"

#include <errno.h>

#include "app/progress/progress.h"
#include "support/error_text.h"

namespace {
constexpr uint64_t kRequestAlign = 32768;  // the ring's reads cover a file's size rounded up to this
// A file's first read asks for its size rounded up to whole pages, which every device's uncached
// reads take, rather than to whole 32 KiB: the rest would be a hole that the system maps and fills
// with zeros for every file.
constexpr uint64_t kPage = 4096;
constexpr size_t kReapMost = 32;           // completions taken at once
}  // namespace

TFileFlight::TurnScope::TurnScope(TFileHasher& hasher, const TFileHasher::Turn& turn)
    : hasher_(hasher), saved_(hasher.CurrentTurn()) {
  hasher_.SetTurn(turn);
}

TFileFlight::TurnScope::~TurnScope() { hasher_.SetTurn(saved_); }

TFileFlight::TFileFlight(TFileHasher& hasher, std::unique_ptr<TFlightSource> source, uint32_t files,
                         uint32_t read_max)
    : hasher_(hasher), source_(std::move(source)), read_max_(read_max), entries_(files ? files : 1) {
  for (uint32_t k = static_cast<uint32_t>(entries_.size()); k > 0; --k) free_.push_back(k - 1);
}

TFileFlight::~TFileFlight() {
  FlightEvent events[kReapMost];
  while (Busy()) {
    const size_t n = source_->Reap(events, kReapMost, true);
    for (size_t k = 0; k < n; ++k) {
      const FlightEvent& e = events[k];
      if (e.kind == FlightEvent::Kind::kRead || e.error == 0) source_->Close(e.slot);
      entries_[e.slot].done = nullptr;
      entries_[e.slot].over = nullptr;
      free_.push_back(e.slot);
    }
  }
}

bool TFileFlight::SetUp() { return source_->SetUp(static_cast<uint32_t>(entries_.size())); }

bool TFileFlight::Buffers() {
  return buffer_.buf() || buffer_.AllocBuf(static_cast<uint32_t>(entries_.size() * read_max_));
}

void TFileFlight::Begin(const SysChar* path, size_t display_offset, const TFileHasher::Turn& turn,
                        TFileHasher::FileDone done, std::function<void()> over) {
  while (free_.empty()) Pump(true);
  const uint32_t slot = free_.back();
  free_.pop_back();
  Entry& e = entries_[slot];
  e.turn = turn;
  e.path = path;
  e.display_offset = display_offset;
  e.done = std::move(done);
  e.over = std::move(over);
  e.size = 0;
  e.extent = e.asked = e.got = 0;
  source_->Open(slot, path);
}

void TFileFlight::Pump(bool wait) {
  FlightEvent events[kReapMost];
  for (;;) {
    const size_t n = source_->Reap(events, kReapMost, wait && Busy());
    wait = false;
    for (size_t k = 0; k < n; ++k) {
      if (events[k].kind == FlightEvent::Kind::kOpened)
        Opened(events[k]);
      else
        Read(events[k]);
    }
    if (n < kReapMost) return;
  }
}

SysString TFileFlight::ProgressName(const Entry& e) const {
  // As the hasher shows it: the argument as given and the walk's part after it.
  return hasher_.shown_prefix_ ? hasher_.ListShownName(e.path) : SysString(e.path + e.display_offset);
}

void TFileFlight::Opened(const FlightEvent& event) {
  const uint32_t slot = event.slot;
  Entry& e = entries_[slot];
  TFileHasher& h = hasher_;
  const TurnScope scope(h, e.turn);
  h.set_up_error_ = SetUpError::kNone;
  TFileHasher::FileResult result;
  const TFileHasher::FailureName name = h.NameForFailure(e.path, e.display_offset);
  if (event.error) {
    result.open_error = event.error;
    h.Fail(SYS_TEXT("Can't open \"%s\" (%s)\n"), name.c_str(), ErrorCodeText(event.error).c_str());
    return End(slot, result);
  }
  const FlightFileInfo info = source_->Info(slot);
  if (h.after_size_for_test) h.after_size_for_test(e.path);
  // What the plan's reads would cover: the size rounded up to whole 32 KiB.
  const uint64_t extent = (info.size + kRequestAlign - 1) / kRequestAlign * kRequestAlign;
  if (info.size_known && info.size > 0) h.NoteRead(info.wholly_uncached);
  if (info.size_known && info.size > 0 && info.wholly_uncached && extent <= read_max_ && Buffers()) {
    const ReadPlan plan = PlanReads(info.size, h.io_unit_, h.ovl_);
    h.EmitPlan(plan.unit, plan.ovl);  // the plan its turn would read it by
    e.size = info.size;
    e.extent = static_cast<uint32_t>(extent);
    e.asked = whole_extents_ ? e.extent : static_cast<uint32_t>((info.size + kPage - 1) / kPage * kPage);
    source_->Read(slot, Buffer(slot), e.asked, 0);
    return;
  }
  // Files the cache holds are read from it, large ones through the ring, ones of unknown size to
  // their end: in their turn, while the others stay in flight.
  h.ResetDigests();
  const uint64_t files = h.files_, bytes = h.bytes_;
  result.ok = h.ReadOpened(source_->Source(slot), info.size, info.size_known, e.path, e.display_offset, name);
  source_->Close(slot);
  if (result.ok) h.FinalDigests(result.digest);
  result.files = h.files_ - files;
  result.bytes = h.bytes_ - bytes;
  result.set_up_failure = h.SetUpFailure();
  End(slot, result);
}

void TFileFlight::Read(const FlightEvent& event) {
  const uint32_t slot = event.slot;
  Entry& e = entries_[slot];
  TFileHasher& h = hasher_;
  const TurnScope scope(h, e.turn);
  TFileHasher::FileResult result;
  if (event.error == EINVAL && e.got == 0 && e.asked < e.extent) {
    // A device whose blocks are larger than a page: its reads are asked for as the ring asks.
    whole_extents_ = true;
    e.asked = e.extent;
    source_->Read(slot, Buffer(slot), e.asked, 0);
    return;
  }
  if (!event.error) {
    e.got += event.bytes;
    // As far as the plain positioned reads of its turn would read: on after a read cut short
    // before the size, and on after one that filled what it asked for, since the file may have
    // grown past it (their count is what a read size error says).
    const bool filled = event.bytes == e.asked;
    if (event.bytes && e.got < e.extent && (e.got < e.size || filled)) {
      e.asked = e.extent - e.got;
      source_->Read(slot, Buffer(slot) + e.got, e.asked, e.got);
      return;
    }
  }
  source_->Close(slot);
  const TFileHasher::FailureName name = h.NameForFailure(e.path, e.display_offset);
  if (h.progress_) {
    h.progress_->Begin(ProgressName(e), e.size);
    if (!event.error) h.progress_->Add(e.got);
    h.progress_->End();
  }
  if (event.error) {
    h.Fail(SYS_TEXT("ReadFile err (%s) in \"%s\"\n"), ErrorCodeText(event.error).c_str(), name.c_str());
  } else if (e.got != e.size) {
    h.Fail(SYS_TEXT("read size err (%lld of %lld) in \"%s\"\n"), static_cast<long long>(e.got),
           static_cast<long long>(e.size), name.c_str());
  } else {
    h.DigestWhole(Buffer(slot), e.got, result.digest);
    ++h.files_;
    h.bytes_ += e.got;
    result.ok = true;
    result.files = 1;
    result.bytes = e.got;
  }
  End(slot, result);
}

void TFileFlight::End(uint32_t slot, const TFileHasher::FileResult& result) {
  Entry& e = entries_[slot];
  TFileHasher::FileDone done = std::move(e.done);
  e.done = nullptr;
  e.path = nullptr;
  if (e.over) overs_.push_back(std::move(e.over));
  e.over = nullptr;
  free_.push_back(slot);
  if (done) done(result);
}

void TFileFlight::EndOvers() {
  if (overs_.empty()) return;
  std::vector<std::function<void()>> overs;
  overs.swap(overs_);
  for (const auto& over : overs) over();
}
