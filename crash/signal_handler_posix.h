// The fatal-signal handlers that write the crash record on Linux.
#pragma once

// Installs handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP on an alternate stack
// of the calling thread, and makes the first calls of what the handler uses (so that none of them
// allocates during a crash).
void InstallSignalHandlers();
