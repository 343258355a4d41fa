// The crash probe on Linux: what a failed check of the C library does, idle threads for faults
// sent from outside, faults that leave the unwinder nothing to read, and a report held open.
//   crash_probe wild       calls a function at an unmapped address
//   crash_probe smashed    overwrites its own return address with an unmapped one, then faults
//   VORSUM_PROBE_HOLD_FD=n the report writes "held" on standard output after the record's front and
//                          waits until descriptor n reads its end
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "crash/signal_handler_posix.h"
#include "support/text.h"

namespace {

int hold_fd = -1;

void HoldReport() {
  static const char kHeld[] = "held\n";
  if (write(STDOUT_FILENO, kHeld, sizeof kHeld - 1) < 0) return;
  char scratch[64];
  while (read(hold_fd, scratch, sizeof scratch) > 0) {
  }
}

constexpr uintptr_t kUnmapped = 0x10000000;  // below every mapping of a position-independent program

__attribute__((noinline, no_sanitize("undefined"))) void CallWild() {
  auto* volatile wild = reinterpret_cast<void (*)()>(kUnmapped);
  wild();
}

// The frame pointer's slot above is the return address; the unwinder follows it to an address it
// has no unwinding data for, and reads the code there.
__attribute__((noinline, no_sanitize("undefined", "address"))) void SmashAndFault() {
  void** frame = static_cast<void**>(__builtin_frame_address(0));
  frame[1] = reinterpret_cast<void*>(kUnmapped);
  volatile int* volatile target = nullptr;
  *target = 1;
}

}  // namespace

void InvalidParameterFault() { std::abort(); }

void PrepareReportSteps() {
  const char* fd = std::getenv("VORSUM_PROBE_HOLD_FD");
  if (!fd) return;
  hold_fd = std::atoi(fd);
  crash_hold_hook_for_test = HoldReport;
}

void ReportThenFault() {}

void RunPlatformMode(const char* mode) {
  if (!std::strcmp(mode, "wild")) CallWild();
  if (!std::strcmp(mode, "smashed")) SmashAndFault();
  if (std::strcmp(mode, "workers")) return;
  static std::atomic<pid_t> ids[2];  // static: the detached threads outlive this call
  for (std::atomic<pid_t>& id : ids)
    std::thread([&id] {
      id = gettid();
      for (;;) pause();
    }).detach();
  while (!ids[0] || !ids[1]) std::this_thread::yield();
  char line[64];
  const int n = BoundedFormat(line, sizeof line, "%d %d\n", static_cast<int>(ids[0]), static_cast<int>(ids[1]));
  if (write(STDOUT_FILENO, line, static_cast<size_t>(n)) != n) return;
  char scratch[256];
  while (read(STDIN_FILENO, scratch, sizeof scratch) > 0) {
  }
}
