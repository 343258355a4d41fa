// Driver primitives on Windows: GetFullPathNameW, file attributes, the tick, wide standard error.
#include <windows.h>
#include <conio.h>

#include <cstdio>

#include "app/driver.h"
#include "support/console.h"
#include "support/text.h"
#include "support/tick.h"

void ErrWrite(const SysChar* text) {
  const StatusPause pause(false, text);
  fputws(text, stderr);
  fflush(stderr);
}

uint64_t NowMs() { return GetTick64(); }

const SysChar* Utf8ToSysTemp(const char* text) { return Utf8ToUtf16Temp(text); }

bool StartedWithOwnConsole() { return IsOwnConsole(); }

void WaitForKey() { (void)_getch(); }


int ProcessorsAvailable() {
  // The processors of the process's affinity mask, which a user may have narrowed.
  DWORD_PTR process = 0, system = 0;
  int n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process; process &= process - 1) ++n;
  if (n > 0) return n;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}
