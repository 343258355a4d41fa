// The static stage in its order, the texts it owns, and the once-only guard of the set-up.
#include "support/startup.h"

#include <atomic>
#include <cstdlib>

#include "support/os_version.h"
#include "support/startup_platform.h"
#include "support/tick.h"

namespace {

TOsVersion os_version;
uint32_t start_tick = 0;
char* http_user_agent = nullptr;
char* http_extra_headers = nullptr;
std::atomic<bool> process_initialized{false};

char* NewEmptyText() {
  char* text = new char[1];
  text[0] = 0;
  return text;
}

// Everything the stage sets lives in this one unit, so the order below is the order it happens
// in: after the runtime's and the libraries' own initialisers, before main. Exit handlers run in
// reverse: the texts are freed first, the lock is deleted last; handlers registered during the
// run come before all of them.
bool RunStaticStage() {
  os_version = ReadOsVersion();
  startup_platform::CreateSupportLock();
  start_tick = GetTick32();
  http_user_agent = NewEmptyText();
  std::atexit([] {
    delete[] http_user_agent;
    http_user_agent = nullptr;
  });
  http_extra_headers = NewEmptyText();
  std::atexit([] {
    delete[] http_extra_headers;
    http_extra_headers = nullptr;
  });
  return true;
}

[[maybe_unused]] const bool static_stage_ran = RunStaticStage();

}  // namespace

const TOsVersion& OsVersion() { return os_version; }

uint32_t StartTick() { return start_tick; }

const char* HttpUserAgent() { return http_user_agent ? http_user_agent : ""; }
const char* HttpExtraHeaders() { return http_extra_headers ? http_extra_headers : ""; }

void InitProcessOnce() {
  // A function-local static is the thread-safe one-time guard: concurrent callers wait for the
  // first, and an exception leaves it unset, so that the next call tries again.
  static const bool done = [] {
    startup_platform::SetUpProcess();
    process_initialized = true;
    return true;
  }();
  (void)done;
}

bool IsProcessInitialized() { return process_initialized; }
