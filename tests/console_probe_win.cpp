// Test helper: writes known lines through ConsolePrintf so that tests can check, from outside the
// process, the bytes that reach its standard output. "full" adds a character beyond the basic
// plane and a line longer than a pipe holds (Wine's terminal console shows such a character as
// two U+FFFD, so the terminal run leaves it out). "counts" then reports on standard error how
// the writes went out, for targets that swallow what they are given. "err" writes a line through
// ErrPrint to standard error between them.
#include <cstdio>
#include <cstring>
#include <string>

#include "support/console.h"
#include "support/console_win.h"

int main(int argc, char** argv) {
  bool full = false, counts = false, err = false;
  for (int k = 1; k < argc; ++k) {
    full = full || std::strcmp(argv[k], "full") == 0;
    counts = counts || std::strcmp(argv[k], "counts") == 0;
    err = err || std::strcmp(argv[k], "err") == 0;
  }
  ConsolePrintf(L"h\u00e9llo %s \u20ac%d\n", L"w\u00f6rld", 42);
  ConsolePrintf(L"crlf\r\nend\n");
  if (err) ErrPrint(L"\u00e9rr \u20ac\n");
  ConsolePrintf(L"disk=%d any=%d own=%d\n", IsOutputRedirected(true), IsOutputRedirected(false),
                IsOwnConsole());
  if (full) {
    ConsolePrintf(L"pair %s\n", L"\U0001F600");
    ConsolePrintf(L"%s\n", std::wstring(70000, L'x').c_str());
  }
  if (counts) {
    const ConsoleWriteCounts c = ConsoleWritesSoFar();
    std::fprintf(stderr, "console=%llu refused=%llu plain=%llu crlf=%llu\n",
                 static_cast<unsigned long long>(c.console_texts),
                 static_cast<unsigned long long>(c.console_refused),
                 static_cast<unsigned long long>(c.plain_bytes), static_cast<unsigned long long>(c.crlf_bytes));
  }
  return OutputWriteFailed() ? 3 : 0;
}
