// The directory walk: files of a listing in the system's order under a header line, then,
// with recursion, each subdirectory depth-first.
#pragma once

#include "app/file_hasher.h"
#include "support/text.h"

// path: the shared path buffer (kPathBufUnits) holding directory + pattern; dirlen: units of the
// directory part with its final separator; display_offset: units of prefix that messages skip.
// False when the pattern could not be enumerated.
bool WalkPath(TFileHasher& hasher, SysChar* path, int dirlen, int display_offset);

// The line for a path longer than the system opens (dir and name shown one after the other);
// counts as a failure of the run.
void ReportPathTooLong(const SysChar* dir, const SysChar* name);

// Forgets the last directory header, as at the start of the process.
void ResetLastPrintedDir();
