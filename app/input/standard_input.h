// Standard input as a path: the name that means it, the one read a run may make of it, and its
// bytes offered to the read ring as a source read in order to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "app/read_io.h"
#include "support/text.h"

// "-" exactly: standard input, as a path, a name in a list of names or a list of digests.
bool IsStandardInputName(const SysChar* name);

// Standard input is one stream: a run reads it once, as a list or as a file, whichever comes
// first. True for the first claim of the process; every later one is refused. Claimed only by
// the thread that walks and reads the lists, in their order. A claimed standard input that is a
// terminal ends the status line for the run: the user types there.
bool ClaimStandardInput();

// The failure line of a later use (as a path or a listed name) and what a check says of it.
SysString StandardInputUsedLine();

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
