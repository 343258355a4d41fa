// The deadline of a crash report: a watchdog thread, started at set-up, that ends the process with
// the report's exception code once the report has overrun its current bound, whatever it waits for.
//
// A report can wait for good: on a thread parked in the report gate that holds the heap or the
// loader lock (the delay-loaded libraries and every allocation need them), on a shell that cannot
// start its threads, on a server. The watchdog exists before any crash, so arming it takes no lock
// (one store and SetEvent), and ending the process (TerminateProcess) needs none either.
#include <windows.h>

#include "crash/crash_report_win.h"

TReportDeadlines ReportDeadlines = {30000, 600000, 60000};

namespace {

// The bound now in force, in milliseconds from its last change; kNone while nothing is armed.
constexpr DWORD kNone = INFINITE;
volatile LONG bound_ms = static_cast<LONG>(kNone);
volatile LONG exit_code = 0;
volatile LONG armed = 0;  // set by the report gate: a report made without it has no deadline
HANDLE changed = nullptr;  // auto-reset: a new bound was set

// The watchdog counts its bound in short slices of its own waiting, not by the clock: while the dump
// writer works it stops every thread but its own, this one included, and a dump on a busy machine
// can take many seconds. Counted by the clock, the bound would run out inside the dump and end the
// process the moment the dump was done, cutting a record that was getting on; counted in slices,
// only the time this thread could act on counts (a writer that never ends would hold it stopped
// either way).
constexpr DWORD kSliceMs = 100;

DWORD WINAPI Watch(void*) {
  DWORD spent = 0;
  for (;;) {
    const DWORD ms = static_cast<DWORD>(bound_ms);
    const DWORD slice = ms == kNone ? INFINITE : (ms - spent < kSliceMs ? ms - spent : kSliceMs);
    // Each change starts the bound again from now.
    if (WaitForSingleObject(changed, slice) != WAIT_TIMEOUT) {
      spent = 0;
      continue;
    }
    spent += slice;
    if (spent >= ms) {
      TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
      spent = 0;
    }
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
