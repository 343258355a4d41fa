// A flight source that a test scripts: files by path, opened and read in memory, every completion
// held back until the flight waits and then given latest first, so that files end in another order
// than they began in; an open or a read may fail, a file may be held by the cache or shrink.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "app/read/flight_io.h"
#include "test_files.h"

class FakeFlightSource final : public TFlightSource {
 public:
  struct File {
    std::vector<uint8_t> content;
    int open_error = 0;
    int read_error = 0;
    bool cached = false;      // the cache holds it whole: read in its turn
    uint64_t shown_size = 0;  // the size it gives at open when other than its content's
    bool large_blocks = false;  // refuses reads that are not whole 32 KiB, as a device of such blocks
  };

  explicit FakeFlightSource(std::map<SysString, File> files) : files_(std::move(files)) {}

  bool SetUp(uint32_t files) override {
    slots_.assign(files, Slot{});
    return true;
  }

  void Open(uint32_t slot, const SysChar* path) override {
    Slot& s = slots_.at(slot);
    EXPECT_FALSE(s.open) << "slot " << slot << " opened twice";
    const auto it = files_.find(path);
    s.file = it == files_.end() ? nullptr : &it->second;
    s.open = true;
    pending_.push_back(Op{slot, FlightEvent::Kind::kOpened, nullptr, 0, 0});
    ++opened_;
    size_t open = 0;
    for (const Slot& o : slots_) open += o.open;
    most_open_ = std::max(most_open_, open);
  }

  FlightFileInfo Info(uint32_t slot) override {
    const File& f = *slots_.at(slot).file;
    FlightFileInfo info;
    info.size = f.shown_size ? f.shown_size : f.content.size();
    info.wholly_uncached = !f.cached;
    return info;
  }

  TReadSource& Source(uint32_t slot) override {
    Slot& s = slots_.at(slot);
    s.source.content = &s.file->content;
    ++in_turn_;
    return s.source;
  }

  void Read(uint32_t slot, uint8_t* buf, uint32_t request, uint64_t offset) override {
    // A file's first read asks for whole pages.
    if (offset == 0) {
      EXPECT_EQ(request % 4096, 0u);
    }
    reads_.push_back(request);
    pending_.push_back(Op{slot, FlightEvent::Kind::kRead, buf, request, offset});
  }

  void Close(uint32_t slot) override {
    Slot& s = slots_.at(slot);
    EXPECT_TRUE(s.open);
    for (const Op& op : pending_) EXPECT_NE(op.slot, slot) << "closed with an operation in flight";
    s.open = false;
    ++closed_;
  }

  size_t Reap(FlightEvent* events, size_t most, bool wait) override {
    if (!wait) return 0;
    size_t n = 0;
    for (; n < most && !pending_.empty(); ++n) {
      const Op op = pending_.back();
      pending_.pop_back();
      FlightEvent& e = events[n];
      e = FlightEvent{};
      e.slot = op.slot;
      e.kind = op.kind;
      Slot& s = slots_[op.slot];
      if (op.kind == FlightEvent::Kind::kOpened) {
        e.error = s.file ? s.file->open_error : 2;
        if (e.error) s.open = false;  // nothing opened: nothing to close
        continue;
      }
      e.error = s.file->read_error;
      if (s.file->large_blocks && (op.offset | op.request) % 32768) e.error = 22;
      if (e.error) continue;
      const std::vector<uint8_t>& c = s.file->content;
      const uint64_t left = op.offset < c.size() ? c.size() - op.offset : 0;
      e.bytes = static_cast<uint32_t>(std::min<uint64_t>(left, op.request));
      if (e.bytes) std::memcpy(op.buf, c.data() + op.offset, e.bytes);
    }
    return n;
  }

  bool Broken() const override { return false; }

  size_t most_open() const { return most_open_; }  // files open at once, at the most
  size_t opened() const { return opened_; }
  size_t closed() const { return closed_; }
  size_t in_turn() const { return in_turn_; }  // files read through the ring instead
  size_t pending() const { return pending_.size(); }
  const std::vector<uint32_t>& reads() const { return reads_; }  // the lengths asked for, in order

 private:
  // Reads of a file read in its turn: each finishes at issue.
  struct Memory final : public TReadSource {
    const std::vector<uint8_t>* content = nullptr;
    IssueResult Issue(TReadSlot& slot, uint64_t offset, uint32_t request, uint32_t* n, int*) override {
      const uint64_t left = offset < content->size() ? content->size() - offset : 0;
      *n = static_cast<uint32_t>(std::min<uint64_t>(left, request));
      if (*n) std::memcpy(slot.buf, content->data() + offset, *n);
      return IssueResult::kDone;
    }
    bool Wait(TReadSlot&, uint32_t*, int*) override { return false; }
    void Cancel() override {}
  };
  struct Slot {
    const File* file = nullptr;
    bool open = false;
    Memory source;
  };
  struct Op {
    uint32_t slot;
    FlightEvent::Kind kind;
    uint8_t* buf;
    uint32_t request;
    uint64_t offset;
  };

  std::map<SysString, File> files_;
  std::vector<Slot> slots_;
  std::vector<Op> pending_;
  std::vector<uint32_t> reads_;
  size_t most_open_ = 0, opened_ = 0, closed_ = 0, in_turn_ = 0;
};
