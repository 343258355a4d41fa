// The fault guard on Linux: none. A fault in the work is a crash of the process, which the crash
// handler reports like any other.
#include "crash/fault_guard.h"

bool RunFaultGuarded(void (*work)(void* context), void* context, uint32_t*) {
  work(context);
  return true;
}
