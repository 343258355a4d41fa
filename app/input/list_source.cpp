// Record splitting of a list stream and the reading loop over the platform's file primitives.
#include "app/input/list_source.h"

#include <cstring>

namespace {

constexpr size_t kChunk = 64 * 1024;
const char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

char* RecordSplitter::Room(size_t n) {
  // What was handed out goes first, so the buffer holds one partial record and the new chunk.
  if (start_ > 0) {
    buf_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  room_at_ = buf_.size();
  buf_.resize(room_at_ + n);
  return &buf_[room_at_];
}

void RecordSplitter::Commit(size_t got) { buf_.resize(room_at_ + got); }

bool RecordSplitter::Next(ListRecord* out, bool at_end) {
  if (form_ == RecordForm::kLines && !mark_checked_) {
    // A mark split across chunks is only told from a name's first bytes once three are there.
    const size_t have = buf_.size() - start_;
    const size_t n = have < 3 ? have : 3;
    if (buf_.compare(start_, n, kByteOrderMark, n) != 0) {
      mark_checked_ = true;
    } else if (n == 3) {
      start_ += 3;
      mark_checked_ = true;
    } else if (!at_end) {
      return false;
    } else {
      mark_checked_ = true;
    }
  }
  if (scanned_ < start_) scanned_ = start_;
  const char sep = form_ == RecordForm::kNul ? '\0' : '\n';
  const char* base = buf_.data();
  // Each byte is searched once, however many chunks a long record takes to arrive.
  const void* hit = std::memchr(base + scanned_, sep, buf_.size() - scanned_);
  size_t end = buf_.size(), next = buf_.size();
  if (hit) {
    end = static_cast<size_t>(static_cast<const char*>(hit) - base);
    next = end + 1;
  } else {
    scanned_ = buf_.size();
    if (!at_end || start_ == buf_.size()) return false;
  }
  if (form_ == RecordForm::kLines && end > start_ && buf_[end - 1] == '\r') --end;
  const size_t len = end - start_;
  out->number = ++number_;
  out->holds_nul = form_ == RecordForm::kLines && std::memchr(base + start_, 0, len) != nullptr;
  const size_t rest = buf_.size() - next;
  if (start_ == 0 && rest < len) {
    // A record longer than what follows it: the buffer becomes the record and the few bytes after
    // it a buffer of their own, so that a long record is never held twice.
    std::string tail(buf_, next, rest);
    buf_.resize(len);
    out->text = std::move(buf_);
    buf_ = std::move(tail);
    start_ = 0;
  } else {
    out->text.assign(buf_, start_, len);
    start_ = next;
  }
  scanned_ = start_;
  return true;
}

bool RecordSplitter::HasRecord() const {
  const size_t from = scanned_ > start_ ? scanned_ : start_;
  return std::memchr(buf_.data() + from, form_ == RecordForm::kNul ? '\0' : '\n', buf_.size() - from) != nullptr;
}

bool ListSource::Open(const SysChar* path) { return file_.Open(path, &error_); }

bool ListSource::Next(ListRecord* out) {
  for (;;) {
    if (error_ == 0 && splitter_.Next(out, at_end_)) return true;
    if (at_end_ || error_ != 0) return false;
    if (before_wait_ && file_.WouldWait()) before_wait_();
    char* room = splitter_.Room(kChunk);
    size_t got = 0;
    const bool ok = file_.Read(room, kChunk, &got, &error_);
    splitter_.Commit(ok ? got : 0);
    if (!ok) return false;
    if (got == 0) at_end_ = true;
  }
}
