// Path resolution on Windows: GetFullPathNameW, file attributes and what counts as missing.
#include <windows.h>

#include "app/walk/resolve.h"

int ResolveFullPath(const SysChar* arg, SysChar* out, int cap, int* file_part, int* error) {
  wchar_t* part = nullptr;
  const DWORD n = GetFullPathNameW(arg, static_cast<DWORD>(cap), out, file_part ? &part : nullptr);
  if (n == 0) {
    *error = static_cast<int>(GetLastError());
    return 0;
  }
  if (n >= static_cast<DWORD>(cap)) {  // the buffer was too small: nothing usable was written
    *error = ERROR_FILENAME_EXCED_RANGE;
    return 0;
  }
  if (file_part) *file_part = part ? static_cast<int>(part - out) : -1;
  // A path that names no file (it ends in a separator) keeps the code of the last call that
  // failed on it, as the system leaves it: typically the attribute check's "not found".
  if (file_part && !part) *error = static_cast<int>(GetLastError());
  return static_cast<int>(n);
}

bool IsDirectoryPath(const SysChar* path) {
  const DWORD a = GetFileAttributesW(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsMissingError(int error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }
