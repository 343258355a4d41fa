// The crash probe on Linux: what a failed check of the C library does, and idle threads for
// faults sent from outside; the report has no steps to steer here.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/text.h"

void InvalidParameterFault() { std::abort(); }

void PrepareReportSteps() {}

void ReportThenFault() {}

void RunPlatformMode(const char* mode) {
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
