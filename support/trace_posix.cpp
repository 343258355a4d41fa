// Trace sink on Linux: standard error in developer builds (VORSUM_TRACE_TO_STDERR), else none.
// Linux has no debugger channel that every debugger shows, and the user's output must never
// carry these lines.
#include <unistd.h>

#include "support/trace_platform.h"

#ifndef VORSUM_TRACE_TO_STDERR
#define VORSUM_TRACE_TO_STDERR 0
#endif

namespace trace_platform {

uint32_t ThreadId() { return static_cast<uint32_t>(gettid()); }

void Emit(const char* line, int len) {
  if (!VORSUM_TRACE_TO_STDERR || len <= 0) return;
  // One write per line keeps lines of different threads apart; a failure is ignored.
  if (write(STDERR_FILENO, line, static_cast<size_t>(len)) < 0) return;
}

}  // namespace trace_platform
