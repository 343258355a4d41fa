// The fatal-signal handlers that write the crash record on Linux.
#pragma once

#include <cstdint>

#include "crash/crash_log.h"

// Installs handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP on an alternate stack
// of the calling thread, and makes the first calls of what the handler uses (so that none of them
// allocates during a crash). The process's normal end (main returning, exit) then waits for a
// report in progress, which ends the process by its signal.
void InstallSignalHandlers();

// Test seam: called by the reporting thread between the record's front and its back trace, so
// that a test can hold a report open while it makes the rest of the process move.
extern void (*crash_hold_hook_for_test)();

// Seconds since 1970-01-01 00:00 as a civil date and time (proleptic Gregorian), computed without
// the C library's time-zone code, which takes locks.
TLogTime CivilTime(int64_t seconds);
