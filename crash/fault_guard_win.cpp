// The fault guard on Windows, without compiler support for structured exception handling: a
// vectored handler, live only while a guard runs, sends the faulting thread back to the guard.
//
// The handler does not jump from inside the system's exception dispatch. It rewrites the faulting
// context to resume in JumpBack and lets the dispatcher continue execution, so the dispatcher
// finishes normally; JumpBack then restores the guard's frame with GCC's builtin longjmp, which
// only reloads the stack and frame pointers and jumps (no unwinding through the abandoned frames,
// whose return addresses the rewritten context no longer matches).
#include <windows.h>

#include "crash/fault_guard.h"

namespace {

struct TGuardFrame {
  void* jump[5];            // __builtin_setjmp's buffer
  TGuardFrame* outer;       // the guard this one runs inside, if any
  DWORD code;
};

// Only the thread that runs a guard is sent back: a fault on another thread passes by.
thread_local TGuardFrame* active_guard = nullptr;

[[noreturn]] __attribute__((noinline)) void JumpBack() { __builtin_longjmp(active_guard->jump, 1); }

// Error-severity codes are the system's faults (access violation, in-page error, illegal
// instruction, division by zero, ...). The C++ runtime's own exceptions carry other codes and pass.
bool IsHardwareFault(const EXCEPTION_RECORD& record) {
  constexpr DWORD kMsvcCppException = 0xE06D7363;
  return (record.ExceptionCode & 0xC0000000u) == 0xC0000000u &&
         record.ExceptionCode != kMsvcCppException &&
         !(record.ExceptionFlags & EXCEPTION_NONCONTINUABLE);
}

LONG CALLBACK GuardHandler(EXCEPTION_POINTERS* info) {
  TGuardFrame* frame = active_guard;
  if (!frame || !IsHardwareFault(*info->ExceptionRecord)) return EXCEPTION_CONTINUE_SEARCH;
  frame->code = info->ExceptionRecord->ExceptionCode;
  CONTEXT* context = info->ContextRecord;
  // Enter JumpBack as if called from the faulting instruction: the stack aligned as at a call.
#ifdef _WIN64
  context->Rsp = (context->Rsp & ~DWORD64{15}) - 8;
  context->Rip = reinterpret_cast<DWORD64>(&JumpBack);
#else
  context->Esp = (context->Esp & ~DWORD{15}) - 4;
  context->Eip = reinterpret_cast<DWORD>(&JumpBack);
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool RunFaultGuarded(void (*work)(void* context), void* context, uint32_t* fault_code) {
  TGuardFrame frame{};
  frame.outer = active_guard;
  // First in the chain, so that it sees the fault before any other vectored handler.
  const PVOID handler = AddVectoredExceptionHandler(1, GuardHandler);
  if (!handler) return false;
  volatile bool completed = false;
  if (__builtin_setjmp(frame.jump) == 0) {
    active_guard = &frame;
    work(context);
    completed = true;
  }
  active_guard = frame.outer;
  RemoveVectoredExceptionHandler(handler);
  if (!completed && fault_code) *fault_code = frame.code;
  return completed;
}
