// Runs a piece of work so that a hardware exception inside it (an access violation, an I/O error
// surfacing while a mapped view is read) ends the work instead of the process.
#pragma once

#include <cstdint>

// Runs work(context) on the calling thread. Gives true when it returned; false when a hardware
// exception on this thread interrupted it (its code then goes to *fault_code when given) or when
// the guard could not be set up. An interrupted work stops at the faulting instruction and its
// frames are abandoned without running destructors: it keeps whatever it must release in context,
// for the caller to release afterwards. A C++ exception leaving the work ends the guard on its way
// to the caller, as a return does. Guards nest; other threads are not affected.
// Linux has no guard: the work runs as it is, and a fault there ends the process as a crash.
bool RunFaultGuarded(void (*work)(void* context), void* context, uint32_t* fault_code = nullptr);
