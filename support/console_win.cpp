// Console output on Windows: UTF-16 to a console, UTF-8 to files and pipes, the saved handles.
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>

#include "support/console.h"
#include "support/console_win.h"

namespace {

HANDLE saved_output = INVALID_HANDLE_VALUE;
HANDLE saved_error = INVALID_HANDLE_VALUE;
std::atomic<int> write_error{0};
ConsoleWriteCounts counts;  // main thread only, as every ConsolePrintf

// Keeps the first failure's code.
void RecordWriteFailure(DWORD code) {
  int none = 0;
  write_error.compare_exchange_strong(none, static_cast<int>(code));
}

bool IsValid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// A short write without an error counts as a write fault.
DWORD WriteBytes(HANDLE h, const char* data, size_t len, uint64_t* count) {
  const DWORD want = static_cast<DWORD>(len);
  DWORD written = 0;
  const DWORD error = WriteFile(h, data, want, &written, nullptr) ? 0 : GetLastError();
  *count += written;
  return error ? error : written != want ? ERROR_WRITE_FAULT : 0;
}

// Writes text to h in the form what h is wants: UTF-16 through the console call to a console,
// UTF-8 with CR LF to a disk file, plain UTF-8 to a pipe or anything else (also where the console
// call refused the handle). Gives 0, or the system's code of a failed or short write.
DWORD WriteInForm(HANDLE h, const wchar_t* text, ConsoleWriteCounts* c) {
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
    const DWORD len = static_cast<DWORD>(std::wcslen(text));
    DWORD written = 0;
    if (WriteConsoleW(h, text, len, &written, nullptr)) {
      ++c->console_texts;
      return written != len ? ERROR_WRITE_FAULT : 0;
    }
    // Not a console after all (the null device) or refused: the UTF-8 path below.
    ++c->console_refused;
  }
  const std::unique_ptr<char[]> utf8(Utf16ToUtf8Dup(text));
  if (!utf8) {
    const DWORD e = GetLastError();
    return e ? e : ERROR_WRITE_FAULT;
  }
  const size_t len = std::strlen(utf8.get());
  if (type != FILE_TYPE_DISK) return WriteBytes(h, utf8.get(), len, &c->plain_bytes);
  const size_t size = 2 * len + 2;
  const std::unique_ptr<char[]> expanded(new char[size]);
  const int cap = size - 1 > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size - 1);
  return WriteBytes(h, expanded.get(), static_cast<size_t>(ExpandLfToCrLf(utf8.get(), expanded.get(), cap)),
                    &c->crlf_bytes);
}

}  // namespace

void ConsolePrintf(const wchar_t* format, ...) {
  if (saved_output == INVALID_HANDLE_VALUE) saved_output = GetStdHandle(STD_OUTPUT_HANDLE);

  // Measure, then format into one buffer of exactly that size, so the text goes out in one write.
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = VBoundedFormatW(nullptr, 0, format, args);
  va_end(args);
  std::unique_ptr<wchar_t[]> formatted;
  const wchar_t* text = L"";
  if (n != -1) {
    formatted.reset(new wchar_t[static_cast<size_t>(n) + 2]);
    formatted[0] = 0;
    VBoundedFormatW(formatted.get(), n + 1, format, again);
    text = formatted.get();
  }
  va_end(again);
  if (console_capture_for_test) {
    console_capture_for_test(text);
    return;
  }
  if (OutputWriteFailed()) return;  // the run is ending: nothing more is attempted
  const StatusPause pause(true, text);
  if (const DWORD e = WriteInForm(saved_output, text, &counts)) RecordWriteFailure(e);
}

void ErrPrint(const wchar_t* text) {
  std::fflush(stderr);  // whatever the runtime's stream holds goes first
  const StatusPause pause(false, text);
  ConsoleWriteCounts ignored;
  (void)WriteInForm(GetStdHandle(STD_ERROR_HANDLE), text, &ignored);
}

ConsoleWriteCounts ConsoleWritesSoFar() { return counts; }

int OutputWriteError() { return write_error; }
bool IsOutputRedirected(bool disk_only) {
  const HANDLE h =
      saved_output != INVALID_HANDLE_VALUE ? saved_output : GetStdHandle(STD_OUTPUT_HANDLE);
  const DWORD type = GetFileType(h);
  return type == FILE_TYPE_DISK || (!disk_only && type == FILE_TYPE_PIPE);
}

bool InputIsTerminal() {
  const DWORD saved = GetLastError();  // a handle that is no console sets it
  DWORD mode = 0;
  const HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  const bool console = IsValid(h) && GetConsoleMode(h, &mode);
  SetLastError(saved);
  return console;
}

bool IsOwnConsole() {
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_CHAR) return false;
  DWORD pids[3];
  return GetConsoleProcessList(pids, 3) <= 1;
}

bool AttachParentConsole() {
  if (IsValid(saved_output)) return true;
  saved_output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && !AllocConsole()) return false;
  // Unless output goes to a file or pipe, the standard handle now names the console.
  if (!IsOutputRedirected(false)) saved_output = GetStdHandle(STD_OUTPUT_HANDLE);
  saved_error = IsValid(saved_output) ? GetStdHandle(STD_ERROR_HANDLE) : INVALID_HANDLE_VALUE;
  return true;
}

SysHandle SavedOutputHandle() { return reinterpret_cast<SysHandle>(saved_output); }
SysHandle SavedErrorHandle() { return reinterpret_cast<SysHandle>(saved_error); }
