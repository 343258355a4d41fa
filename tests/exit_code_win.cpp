// Runs the program named on its command line and prints its whole exit code in hex: a parent on
// the Linux side of Wine sees only the code's low byte.
#include <windows.h>

#include "child_exit_win.h"

int wmain(int argc, wchar_t**) {
  if (argc < 2) return 2;
  // The child's command line is this one's after the first argument, quoted as it came.
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line)
    if (*line == L'"') quoted = !quoted;
  while (*line == L' ' || *line == L'\t') ++line;
  wchar_t child[32768];
  lstrcpynW(child, line, 32768);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, child, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
  return PrintChildExitCode(pi);
}
