// Test helper: writes known lines through ConsolePrintf so that tests can check, from outside the
// process, the bytes that reach its standard output. "full" adds a character beyond the basic
// plane and a line longer than a pipe holds (Wine's terminal console shows such a character as
// two U+FFFD, so the terminal run leaves it out).
#include <cstring>
#include <string>

#include "support/console.h"

int main(int argc, char** argv) {
  ConsolePrintf(L"h\u00e9llo %s \u20ac%d\n", L"w\u00f6rld", 42);
  ConsolePrintf(L"crlf\r\nend\n");
  ConsolePrintf(L"disk=%d any=%d own=%d\n", IsOutputRedirected(true), IsOutputRedirected(false),
                IsOwnConsole());
  if (argc > 1 && std::strcmp(argv[1], "full") == 0) {
    ConsolePrintf(L"pair %s\n", L"\U0001F600");
    ConsolePrintf(L"%s\n", std::wstring(70000, L'x').c_str());
  }
  return OutputWriteFailed() ? 3 : 0;
}
