// The Windows ticks: GetTickCount64 when kernel32 has it, else GetTickCount widened by hand; and
// the runtime's own binding of GetTickCount64, redirected to them.
#include <windows.h>

#include "support/startup.h"
#include "support/tick.h"

uint32_t (*tick32_for_test)() = nullptr;

namespace {

TTickWiden fallback_ticks;  // guarded by SupportLock()

ULONGLONG WINAPI FallbackTickFunction() { return TickCount64Fallback(); }

ULONGLONG WINAPI RuntimeTickCount64() { return GetTick64(); }

}  // namespace

// The thread library of the runtime times its waits with GetTickCount64, called through its
// import pointer, which would bind kernel32's function when the process loads: systems before
// Vista lack it and would refuse to start the program. This definition of that pointer is linked
// in ahead of kernel32's import library (see CMakeLists.txt), so those calls come to GetTick64,
// which looks the function up by name and falls back where it is missing.
#if defined(__i386__)
#define VORSUM_IMPORTED_TICK64 "__imp__GetTickCount64@0"  // the stdcall name
#else
#define VORSUM_IMPORTED_TICK64 "__imp_GetTickCount64"
#endif
extern "C" ULONGLONG(WINAPI* const vorsum_imported_tick64)() __asm__(VORSUM_IMPORTED_TICK64) =
    &RuntimeTickCount64;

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
