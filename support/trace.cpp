// The trace line: its prefix, its bound, and the hand-over to the platform's sinks.
#include "support/trace.h"

#include "support/startup.h"
#include "support/tick.h"
#include "support/trace_platform.h"

std::function<void(const char* line)> trace_capture_for_test;

int FormatTraceLine(char* line, uint32_t elapsed_ms, uint32_t thread_id, const char* format,
                    va_list args) {
  const int prefix = BoundedFormat(line, kTraceLineBytes, "%04d.%02d: [%4x]: ",
                                   static_cast<int>(elapsed_ms / 1000),
                                   static_cast<int>(elapsed_ms % 1000 / 10), thread_id);
  // One byte of the buffer stays unused, so a cut line has kTraceLineBytes - 2 characters.
  return prefix + VBoundedFormat(line + prefix, kTraceLineBytes - 1 - prefix, format, args);
}

void DebugTrace(const char* format, ...) {
  char line[kTraceLineBytes];
  va_list args;
  va_start(args, format);
  // Unsigned 32-bit difference: right across a wrap of the counter too.
  const int len = FormatTraceLine(line, GetTick32() - StartTick(), trace_platform::ThreadId(),
                                  format, args);
  va_end(args);
  if (trace_capture_for_test) {
    trace_capture_for_test(line);
    return;
  }
  trace_platform::Emit(line, len);
}
