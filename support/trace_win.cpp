// Trace sinks on Windows: the debugger, and the console's error handle once one is attached.
#include <windows.h>

#include "support/console.h"
#include "support/trace.h"
#include "support/trace_platform.h"

namespace trace_platform {

uint32_t ThreadId() { return GetCurrentThreadId(); }

void Emit(const char* line, int) {
  // The debugger gets the line as built, in one call of the narrow form.
  OutputDebugStringA(line);
  const HANDLE error = reinterpret_cast<HANDLE>(SavedErrorHandle());
  if (error == INVALID_HANDLE_VALUE || error == nullptr) return;
  // The console gets UTF-16, so that names outside the console's code page arrive intact. The
  // conversion never needs more units than the line has bytes.
  wchar_t wide[kTraceLineBytes];
  const int n = Utf8ToUtf16(line, wide, kTraceLineBytes);
  DWORD written = 0;  // not a console: WriteConsoleW writes nothing, which is what is wanted
  (void)WriteConsoleW(error, wide, static_cast<DWORD>(n), &written, nullptr);
}

}  // namespace trace_platform
