// Process start-up: the static stage that runs before main (version, process lock, start tick,
// the HTTP client's texts) and the one-time set-up that the entry point runs first of all.
#pragma once

#include <cstdint>

// Hardens the library search order, sets the thread locale from the user's settings and, on
// Windows, initialises COM and the common controls. The entry point calls it before anything
// else; later calls return at once. Left by an exception, it runs again on the next call.
void InitProcessOnce();

// True once InitProcessOnce has finished (the crash path initialises COM itself before that).
bool IsProcessInitialized();

// The 32-bit millisecond tick taken by the static stage: the origin of the trace's time stamps.
uint32_t StartTick();

// The HTTP client's agent text and extra request headers: empty, and never null, even after the
// exit handlers have freed them.
const char* HttpUserAgent();
const char* HttpExtraHeaders();

// The process lock (a critical section on Windows, a mutex elsewhere), created by the static
// stage and deleted at exit. It serialises the 32-bit tick fallback.
struct TSupportLock;
TSupportLock* SupportLock();
void EnterSupportLock(TSupportLock* lock);
void LeaveSupportLock(TSupportLock* lock);

// Holds a lock for its own lifetime.
class TLockHold {
 public:
  explicit TLockHold(TSupportLock* lock) : lock_(lock) { EnterSupportLock(lock_); }
  ~TLockHold() { LeaveSupportLock(lock_); }
  TLockHold(const TLockHold&) = delete;
  TLockHold& operator=(const TLockHold&) = delete;

 private:
  TSupportLock* lock_;
};
