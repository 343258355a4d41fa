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

namespace {

// Appends to a text of at most cap - 2 characters, the bound of a trace line.
class TFixedLine {
 public:
  TFixedLine(char* line, int cap) : line_(line), cap_(cap) {}
  void Text(const char* s) {
    while (*s) Char(*s++);
  }
  // Decimal, zero-padded to digits.
  void Dec(uint32_t v, int digits = 1) {
    char t[10];
    int n = 0;
    do {
      t[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    for (int k = n; k < digits; ++k) Char('0');
    while (n) Char(t[--n]);
  }
  // Lower-case hexadecimal, right-aligned in width with spaces.
  void HexRight(uint32_t v, int width) {
    char t[8];
    int n = 0;
    do {
      t[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v);
    for (int k = n; k < width; ++k) Char(' ');
    while (n) Char(t[--n]);
  }
  int End() {
    if (cap_ > 0) line_[len_] = 0;
    return len_;
  }

 private:
  void Char(char c) {
    if (len_ < cap_ - 2) line_[len_++] = c;
  }
  char* line_;
  int cap_;
  int len_ = 0;
};

}  // namespace

int FormatFixedTraceLine(char* line, int cap, uint32_t elapsed_ms, uint32_t thread_id, const char* head,
                         int number, const char* tail) {
  TFixedLine o(line, cap);
  o.Dec(elapsed_ms / 1000, 4);
  o.Text(".");
  o.Dec(elapsed_ms % 1000 / 10, 2);
  o.Text(": [");
  o.HexRight(thread_id, 4);
  o.Text("]: ");
  o.Text(head);
  if (number >= 0) o.Dec(static_cast<uint32_t>(number));
  o.Text(tail);
  return o.End();
}

void DebugTraceFixed(const char* head, int number, const char* tail) {
  char line[256];
  const int len = FormatFixedTraceLine(line, sizeof line, GetTick32() - StartTick(), trace_platform::ThreadId(),
                                       head, number, tail);
  trace_platform::Emit(line, len);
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
