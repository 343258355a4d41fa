// Standard input as a path: its name and the once-per-run claim.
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
