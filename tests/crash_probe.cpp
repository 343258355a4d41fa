// A test-only program with the crash handler installed that faults on request, so that tests can
// read the record it leaves. The tool itself has no way to crash on purpose.
//   crash_probe paths      prints the log path and exits
//   crash_probe null       writes through a null pointer
//   crash_probe break      executes a breakpoint instruction
//   crash_probe invalid    Windows: the runtime's invalid-parameter handler; Linux: abort()
//   crash_probe thread     writes through a null pointer on a second thread
//   crash_probe twice      Windows: one report through a direct call of the handler, then a null
//                          write; two reports in one process
//   crash_probe overflow   overflows the main thread's stack (Linux only: on Windows no handler
//                          can run then)
//   crash_probe together   two threads write through a null pointer at the same moment
//   crash_probe workers    Linux's own mode: two idle threads for faults sent from outside; their
//                          thread ids on a line of standard output, then the main thread reads
//                          standard input to its end and returns, ending the process normally
//   crash_probe MODE       a mode of this platform's own (crash_probe_win.cpp lists Windows')
#include <atomic>
#include <cstring>
#include <thread>

#include "crash/crash_handler.h"
#include "support/console.h"

// The platform's own failure of a runtime check.
void InvalidParameterFault();
// Replaces the report steps that tests need to steer (Windows; nothing elsewhere).
void PrepareReportSteps();
// Windows: a report as the system would ask for one, the process going on; nothing elsewhere.
void ReportThenFault();
// Runs a mode that only this platform has; does nothing for any other.
void RunPlatformMode(const char* mode);

namespace {

// Not checked by the undefined-behaviour checker (the linux-asan build): the fault has to reach the
// crash handler as a real one.
__attribute__((no_sanitize("undefined"))) void NullWrite() {
  volatile int* volatile target = nullptr;  // volatile: the write cannot be dropped
  *target = 1;
}

// Not a tail call, so every level keeps its frame; the limit is never reached.
int Recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (depth > 1 << 30) return 0;
  return Recurse(depth + 1) + pad[0];
}

// Both threads spin until both have arrived, then fault.
void FaultTogether() {
  std::atomic<int> arrived{0};
  const auto fault = [&arrived] {
    arrived.fetch_add(1);
    while (arrived.load() < 2) {
    }
    NullWrite();
  };
  std::thread a(fault), b(fault);
  a.join();
  b.join();
}

}  // namespace

int main(int argc, char** argv) {
  InstallExceptionHandler(SYS_TEXT("Vorsum ver5.3.0"));
  PrepareReportSteps();
  const char* mode = argc > 1 ? argv[1] : "";
  if (!std::strcmp(mode, "paths")) {
    ConsolePrintf(SYS_TEXT("%s\n"), ExceptionState.logPath ? ExceptionState.logPath : SYS_TEXT(""));
    return 0;
  }
  if (!std::strcmp(mode, "null")) NullWrite();
  if (!std::strcmp(mode, "break")) __asm__ volatile("int3");
  if (!std::strcmp(mode, "invalid")) InvalidParameterFault();
  if (!std::strcmp(mode, "thread")) std::thread(NullWrite).join();
  if (!std::strcmp(mode, "twice")) {
    ReportThenFault();
    NullWrite();
  }
  if (!std::strcmp(mode, "overflow")) return Recurse(0);
  if (!std::strcmp(mode, "together")) FaultTogether();
  RunPlatformMode(mode);
  return 2;  // an unknown mode, or a fault that did not end the process
}
