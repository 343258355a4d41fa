// The end of a Windows-side launcher: waits for its child and prints the child's whole exit code.
#pragma once

#include <windows.h>

#include <cstdio>

// Waits for the child, closes its handles and prints its exit code as 8 hex digits; gives 0.
inline int PrintChildExitCode(const PROCESS_INFORMATION& child) {
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  std::printf("%08lX\n", static_cast<unsigned long>(code));
  return 0;
}
