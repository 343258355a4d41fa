// The Windows ticks: GetTickCount64 when kernel32 has it, else GetTickCount widened by hand.
#include <windows.h>

#include "support/startup.h"
#include "support/tick.h"

uint32_t (*tick32_for_test)() = nullptr;

namespace {

TTickWiden fallback_ticks;  // guarded by SupportLock()

ULONGLONG WINAPI FallbackTickFunction() { return TickCount64Fallback(); }

}  // namespace

uint64_t TickCount64Fallback() {
  TLockHold hold(SupportLock());
  return fallback_ticks.Next(tick32_for_test ? tick32_for_test() : GetTickCount());
}

uint64_t GetTick64() {
  using Fn = ULONGLONG(WINAPI*)();
  static const Fn tick = [] {
    const FARPROC p = GetProcAddress(GetModuleHandleW(L"kernel32"), "GetTickCount64");
    return p ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p)) : &FallbackTickFunction;
  }();
  return tick();
}

uint32_t GetTick32() { return GetTickCount(); }
