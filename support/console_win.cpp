// Console output on Windows: UTF-16 to a console, UTF-8 to files and pipes, the saved handles.
#include <windows.h>

#include <atomic>
#include <climits>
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

// Keeps the first failure's code; a short write without an error counts as a write fault.
void RecordWriteFailure(DWORD code) {
  int none = 0;
  write_error.compare_exchange_strong(none, static_cast<int>(code != 0 ? code : ERROR_WRITE_FAULT));
}

bool IsValid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

void WriteBytes(const char* data, size_t len, uint64_t* count) {
  const DWORD want = static_cast<DWORD>(len);
  DWORD written = 0;
  if (!WriteFile(saved_output, data, want, &written, nullptr))
    RecordWriteFailure(GetLastError());
  else if (written != want)
    RecordWriteFailure(0);
  *count += written;
}

}  // namespace

void ConsolePrintf(const wchar_t* format, ...) {
  if (saved_output == INVALID_HANDLE_VALUE) saved_output = GetStdHandle(STD_OUTPUT_HANDLE);
  const bool redirected = IsOutputRedirected(false);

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

  if (!redirected) {
    const DWORD len = static_cast<DWORD>(std::wcslen(text));
    DWORD written = 0;
    if (WriteConsoleW(saved_output, text, len, &written, nullptr)) {
      if (written != len) RecordWriteFailure(0);
      ++counts.console_texts;
      return;
    }
    // Not a console after all (the null device) or refused: the UTF-8 path below.
    ++counts.console_refused;
  }
  const std::unique_ptr<char[]> utf8(Utf16ToUtf8Dup(text));
  if (!utf8) {
    RecordWriteFailure(GetLastError());
    return;
  }
  const size_t len = std::strlen(utf8.get());
  if (IsOutputRedirected(true)) {
    const size_t size = 2 * len + 2;
    const std::unique_ptr<char[]> expanded(new char[size]);
    const int cap = size - 1 > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size - 1);
    WriteBytes(expanded.get(), static_cast<size_t>(ExpandLfToCrLf(utf8.get(), expanded.get(), cap)),
               &counts.crlf_bytes);
  } else {
    WriteBytes(utf8.get(), len, &counts.plain_bytes);
  }
}

ConsoleWriteCounts ConsoleWritesSoFar() { return counts; }

int OutputWriteError() { return write_error; }

bool IsOutputRedirected(bool disk_only) {
  const HANDLE h =
      saved_output != INVALID_HANDLE_VALUE ? saved_output : GetStdHandle(STD_OUTPUT_HANDLE);
  const DWORD type = GetFileType(h);
  return type == FILE_TYPE_DISK || (!disk_only && type == FILE_TYPE_PIPE);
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
