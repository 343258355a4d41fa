// A stream (standard input: a pipe, a terminal, a file redirected in) offered to the read ring as
// a source read in order to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "app/read/read_io.h"

// Reads of a stream (a pipe, a terminal, a file redirected in) for the ring: each request is one
// ordinary read of up to its length, at whatever the stream's position is, finished at issue. A
// short read is no end; a read that gives nothing is.
class TStreamSource final : public TReadSource {
 public:
  // Reads up to n bytes into to; *got is 0 at the stream's end; false with the system's code.
  using ReadFn = std::function<bool(char* to, size_t n, size_t* got, int* error)>;
  explicit TStreamSource(ReadFn read) : read_(std::move(read)) {}

  uint64_t Depth(uint64_t) override { return 1; }
  IssueResult Issue(TReadSlot& slot, uint64_t offset, uint32_t request, uint32_t* n, int* err) override;
  bool Wait(TReadSlot& slot, uint32_t* done, int* err) override;
  void Cancel() override {}

 private:
  ReadFn read_;
};
