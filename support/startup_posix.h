// POSIX start-up pieces that tests reach directly.
#pragma once

// Opens /dev/null read-only on each of descriptors 0, 1 and 2 that is closed, so that nothing the
// process opens later lands there: writes to a closed standard output then fail instead of going
// into a file or ring of the tool's own. The first step of the one-time set-up.
void HoldClosedStandardDescriptors();
