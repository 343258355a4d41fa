// Reads of a stream for the ring: each one finished at issue.
#include "app/read/stream_source.h"

IssueResult TStreamSource::Issue(TReadSlot& slot, uint64_t, uint32_t request, uint32_t* n, int* err) {
  size_t got = 0;
  if (!read_(reinterpret_cast<char*>(slot.buf), request, &got, err)) return IssueResult::kFailed;
  *n = static_cast<uint32_t>(got);
  return IssueResult::kDone;
}

bool TStreamSource::Wait(TReadSlot&, uint32_t* done, int*) {
  *done = 0;  // every read finished at issue: nothing is ever in flight
  return true;
}
