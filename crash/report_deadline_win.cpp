// The deadline of a crash report: a watchdog thread, started at set-up, that ends the process with
// the report's exception code once the report has overrun its current bound, whatever it waits for.
//
// A report can wait for good: on a thread parked in the report gate that holds the heap or the
// loader lock (the delay-loaded libraries and every allocation need them), on a shell that cannot
// start its threads, on a server. The watchdog exists before any crash, so arming it takes no lock
// (one store and SetEvent), and ending the process (TerminateProcess) needs none either.
#include <windows.h>

#include "crash/crash_report_win.h"

TReportDeadlines ReportDeadlines = {30000, 600000};

namespace {

// The bound now in force, in milliseconds from its last change; kNone while nothing is armed.
constexpr DWORD kNone = INFINITE;
volatile LONG bound_ms = static_cast<LONG>(kNone);
volatile LONG exit_code = 0;
volatile LONG armed = 0;  // set by the report gate: a report made without it has no deadline
HANDLE changed = nullptr;  // auto-reset: a new bound was set

DWORD WINAPI Watch(void*) {
  for (;;) {
    const DWORD ms = static_cast<DWORD>(bound_ms);
    // Each change starts the bound again from now: no clock is read, none can be held.
    if (WaitForSingleObject(changed, ms) == WAIT_TIMEOUT)
      TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
  }
}

}  // namespace

void StartReportWatchdog() {
  if (changed) return;
  changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!changed) return;
  // Only the few words of its own frame: the default reserve would be address space held for nothing.
  const HANDLE thread = CreateThread(nullptr, 64 * 1024, Watch, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread) CloseHandle(thread);
}

void ArmReportDeadline(DWORD ms, DWORD code) {
  InterlockedExchange(&exit_code, static_cast<LONG>(code));
  InterlockedExchange(&armed, 1);
  SetReportDeadline(ms);
}

void SetReportDeadline(DWORD ms) {
  if (!armed) return;
  InterlockedExchange(&bound_ms, static_cast<LONG>(ms));
  if (changed) SetEvent(changed);
}
