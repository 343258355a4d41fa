// Standard input as a path: its name, the once-per-run claim and its reads for the ring.
#include "app/input/standard_input.h"

#include <atomic>

#include "support/console.h"

namespace {

std::atomic<bool> claimed{false};

}  // namespace

bool IsStandardInputName(const SysChar* name) { return name[0] == '-' && name[1] == 0; }

bool ClaimStandardInput() {
  if (claimed.exchange(true)) return false;
  // Typed lines are echoed on the terminal's last line, where the status line would be drawn over
  // them: the line goes for the rest of the run.
  if (InputIsTerminal()) HideStatusForGood();
  return true;
}

SysString StandardInputUsedLine() {
  return SYS_TEXT("\"-\" standard input was used already: it is read once per run\n");
}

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
