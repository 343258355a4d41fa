// List files on Windows: CreateFileW or the standard input handle, ReadFile in chunks.
#include <windows.h>

#include "app/input/list_source.h"

namespace {

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The last error, never 0: a failure must always carry a code.
int LastError() {
  const DWORD e = GetLastError();
  return e != 0 ? static_cast<int>(e) : ERROR_INVALID_HANDLE;
}

// Standard input as the process got it, or null when it has none: no handle (closed when the tool
// started), or, under Wine, a disk handle that no read is possible on (a read of nothing, which
// a readable file answers at once, says the function is invalid for it). Either way nothing was
// given to read, which is said with the code for a missing handle.
HANDLE StandardInputHandle() {
  const HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return nullptr;
  // Only a disk file is asked: a read of nothing from a pipe or console could wait for input.
  char none[1];
  DWORD got = 0;
  if (type == FILE_TYPE_DISK && !ReadFile(h, none, 0, &got, nullptr) && GetLastError() == ERROR_INVALID_FUNCTION)
    return nullptr;
  return h;
}

}  // namespace

ListFile::~ListFile() {
  if (own_) CloseHandle(AsHandle(handle_));
}

bool ListFile::Open(const SysChar* path, int* error) {
  const bool from_stdin = path[0] == '-' && path[1] == 0;
  const HANDLE h = from_stdin ? StandardInputHandle()
                              : CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (from_stdin && !h) {
    *error = ERROR_INVALID_HANDLE;
    return false;
  }
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    *error = LastError();
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  own_ = !from_stdin;  // standard input stays the process's
  may_wait_ = GetFileType(h) != FILE_TYPE_DISK;
  return true;
}

bool ListFile::Read(char* to, size_t n, size_t* got, int* error) {
  // A console refuses reads larger than its own buffer on older systems; it gives a line at most.
  constexpr size_t kConsoleRead = 16384;
  if (n > kConsoleRead && GetFileType(AsHandle(handle_)) == FILE_TYPE_CHAR) n = kConsoleRead;
  DWORD r = 0;
  if (!ReadFile(AsHandle(handle_), to, static_cast<DWORD>(n), &r, nullptr)) {
    const int e = LastError();
    if (e != ERROR_BROKEN_PIPE) {
      *error = e;
      return false;
    }
    r = 0;  // the writer closed its end: the end of the input
  }
  *got = r;
  return true;
}

bool ListFile::WouldWait() const { return false; }  // reads wait as they always did
