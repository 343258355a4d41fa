// Standard input as a path: the name that means it and the one read a run may make of it.
#pragma once

#include "support/text.h"

// "-" exactly: standard input, as a path, a name in a list of names or a list of digests.
bool IsStandardInputName(const SysChar* name);

// Standard input is one stream: a run reads it once, as a list or as a file, whichever comes
// first. True for the first claim of the process; every later one is refused. Claimed only by
// the thread that walks and reads the lists, in their order. A claimed standard input that is a
// terminal ends the status line for the run: the user types there.
bool ClaimStandardInput();

// The failure line of a later use (as a path or a listed name) and what a check says of it.
SysString StandardInputUsedLine();
