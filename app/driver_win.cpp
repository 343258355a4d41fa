// Driver primitives on Windows: GetFullPathNameW, file attributes, the tick, wide standard error.
#include <windows.h>
#include <conio.h>

#include <cstdio>

#include "app/driver.h"
#include "support/console.h"
#include "support/text.h"
#include "support/tick.h"

void ErrWrite(const SysChar* text) {
  const StatusPause pause(false, text);
  fputws(text, stderr);
  fflush(stderr);
}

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

uint64_t NowMs() { return GetTick64(); }

const SysChar* Utf8ToSysTemp(const char* text) { return Utf8ToUtf16Temp(text); }

bool StartedWithOwnConsole() { return IsOwnConsole(); }

void WaitForKey() { (void)_getch(); }

SysString Utf8ToSys(std::string text) {
  if (text.empty()) return SysString();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  SysString s(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &s[0], n);
  return s;
}

bool IsMissingError(int error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

int ProcessorsAvailable() {
  // The processors of the process's affinity mask, which a user may have narrowed.
  DWORD_PTR process = 0, system = 0;
  int n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process; process &= process - 1) ++n;
  if (n > 0) return n;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}
