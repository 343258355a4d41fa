// Driver primitives on Linux: full paths with ".." as the kernel takes it, stat, a monotonic clock,
// standard error.
#include <errno.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/driver.h"
#include "support/console.h"
#include "support/tick.h"

// The same bytes as every other text of standard error: UTF-8 has one form for every target.
void ErrWrite(const SysChar* text) { ErrPrint(text); }

uint64_t NowMs() { return GetTick64(); }

const SysChar* Utf8ToSysTemp(const char* text) { return text; }  // the platform's text is UTF-8

bool StartedWithOwnConsole() { return false; }  // a terminal is always someone else's here

void WaitForKey() {}



int ProcessorsAvailable() {
  // The affinity mask, not the machine's count: a process held to some processors (taskset, a
  // container's CPU set) gains nothing from more threads than it may run at once.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
