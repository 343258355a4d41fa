// Path arguments resolved to full paths as the system resolves them, the directory check, what
// counts as a missing file, and how a list form shows an argument's own part.
#pragma once

#include "support/text.h"

// The full path of arg into out (cap units); *file_part gets where the last part starts, or -1
// for a path that names a directory by its trailing separator. 0 with the system's code in *error.
int ResolveFullPath(const SysChar* arg, SysChar* out, int cap, int* file_part, int* error);
bool IsDirectoryPath(const SysChar* path);
// The code says no such file or directory.
bool IsMissingError(int error);

// What a list form shows before the walk's part of a path: the argument as typed up to its last
// separator, or, for a directory, the whole argument with a separator after it.
SysString GivenPrefix(const SysChar* arg, bool is_directory);
