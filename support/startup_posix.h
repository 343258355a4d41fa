// POSIX start-up pieces that tests reach directly.
#pragma once

// Opens /dev/null read-only on each of descriptors 0, 1 and 2 that is closed, so that nothing the
// process opens later lands there: writes to a closed standard output then fail instead of going
// into a file or ring of the tool's own. The first step of the one-time set-up.
void HoldClosedStandardDescriptors();

// Whether standard input was closed when the process started (and is held on /dev/null since):
// reading it as a path or a list is then a failure, not an empty stream.
bool StandardInputWasClosed();
