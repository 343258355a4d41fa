// Developer trace: printf-style lines stamped with the time since start and the calling thread,
// for a developer's eyes only; they never reach the tool's output.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>

#include "support/text.h"

// The line buffer; a line holds at most kTraceLineBytes - 2 characters.
constexpr int kTraceLineBytes = 8192;

// Writes "ssss.hh: [tid]: " and the formatted message (narrow text, UTF-8) to the platform's
// sinks: on Windows the debugger and, once a console is attached, the console's error handle;
// on Linux standard error in builds made with VORSUM_TRACE_TO_STDERR, else nowhere. Callers end
// the format with "\n"; a line cut at the bound loses it. Allocates nothing, never fails.
void DebugTrace(const char* format, ...) NARROW_PRINTF_FORMAT(1, 2);

// Builds the line for a time since start and a thread id into line (kTraceLineBytes bytes):
// seconds zero-padded to four digits, hundredths truncated, the id in hex over four columns.
// Gives its length.
int FormatTraceLine(char* line, uint32_t elapsed_ms, uint32_t thread_id, const char* format,
                    va_list args) NARROW_PRINTF_FORMAT(4, 0);

// DebugTrace for a signal handler: the same line for the message head, number and tail (the number
// in decimal, left out when negative), built without the C formatter, allocating nothing and
// taking no lock. The line goes to the platform's sinks, never to trace_capture_for_test.
void DebugTraceFixed(const char* head, int number, const char* tail);

// Its line for a time since start and a thread id, into line (cap bytes, cut as FormatTraceLine
// cuts); gives its length.
int FormatFixedTraceLine(char* line, int cap, uint32_t elapsed_ms, uint32_t thread_id, const char* head,
                         int number, const char* tail);

// When set, DebugTrace hands each line here instead of to its sinks.
extern std::function<void(const char* line)> trace_capture_for_test;
