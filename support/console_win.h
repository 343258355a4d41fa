// Windows console output: what ConsolePrintf did with the output handle, for checks from a probe
// program whose output cannot be read back (the null device swallows it).
#pragma once

#include <cstdint>

// Counts for the whole process. A text goes out one way: whole through the console call, or as
// UTF-8 through WriteFile, with its line ends expanded (disk files) or unchanged (anything else,
// also after the console call refused the handle).
struct ConsoleWriteCounts {
  uint64_t console_texts = 0;    // texts the console call took whole
  uint64_t console_refused = 0;  // texts the console call refused, sent on as UTF-8
  uint64_t plain_bytes = 0;      // UTF-8 bytes WriteFile reported written unchanged
  uint64_t crlf_bytes = 0;       // bytes WriteFile reported written after line-end expansion
};
ConsoleWriteCounts ConsoleWritesSoFar();
