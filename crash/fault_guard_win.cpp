// The fault guard on Windows, without compiler support for structured exception handling: a
// vectored handler, live only while a guard runs, sends the faulting thread back to the guard.
//
// The handler does not jump from inside the system's exception dispatch. It rewrites the faulting
// context to resume in JumpBack and lets the dispatcher continue execution, so the dispatcher
// finishes normally; JumpBack then restores the guard's frame with GCC's builtin longjmp, which
// only reloads the stack and frame pointers and jumps (no unwinding through the abandoned frames,
// whose return addresses the rewritten context no longer matches).
//
// The handler sees the faults of every thread, a crashing one included, whose heap lock may be
// held: it allocates nothing. This toolchain's thread-local storage allocates on a thread's first
// use, so the guards in force are kept in a fixed table keyed by thread id instead.
#include <windows.h>

#include "crash/fault_guard.h"

namespace {

struct TGuardFrame {
  void* jump[5];            // __builtin_setjmp's buffer
  TGuardFrame* outer;       // the guard this one runs inside, if any
  DWORD code;
};

// One slot per thread that runs a guard: its id (0 for a free slot) and its innermost guard.
// Claimed before the guarded work starts and freed after the thread's outermost guard ends.
struct TGuardSlot {
  volatile LONG thread;
  TGuardFrame* volatile frame;
};
constexpr int kGuardSlots = 64;
TGuardSlot guard_slots[kGuardSlots];

// The calling thread's slot, or null; reads only.
TGuardSlot* SlotOfThisThread() {
  const LONG self = static_cast<LONG>(GetCurrentThreadId());
  for (TGuardSlot& slot : guard_slots) {
    if (slot.thread == self) return &slot;
  }
  return nullptr;
}

TGuardSlot* ClaimSlot() {
  if (TGuardSlot* own = SlotOfThisThread()) return own;
  const LONG self = static_cast<LONG>(GetCurrentThreadId());
  for (TGuardSlot& slot : guard_slots) {
    if (InterlockedCompareExchange(&slot.thread, self, 0) == 0) return &slot;
  }
  return nullptr;
}

[[noreturn]] __attribute__((noinline)) void JumpBack() {
  __builtin_longjmp(SlotOfThisThread()->frame->jump, 1);
}

// Error-severity codes are the system's faults (access violation, in-page error, illegal
// instruction, division by zero, ...). The C++ runtime's own exceptions carry other codes and pass.
bool IsHardwareFault(const EXCEPTION_RECORD& record) {
  constexpr DWORD kMsvcCppException = 0xE06D7363;
  return (record.ExceptionCode & 0xC0000000u) == 0xC0000000u &&
         record.ExceptionCode != kMsvcCppException &&
         !(record.ExceptionFlags & EXCEPTION_NONCONTINUABLE);
}

LONG CALLBACK GuardHandler(EXCEPTION_POINTERS* info) {
  // Only the thread that runs a guard is sent back: a fault on another thread passes by.
  const TGuardSlot* slot = SlotOfThisThread();
  TGuardFrame* frame = slot ? slot->frame : nullptr;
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

namespace {

// The guard in force on this thread for as long as it lives: its frame in the thread's slot, and
// the handler registered. Undone on every way out, a C++ exception leaving the work included:
// a slot left holding a dead frame would send a later fault of this thread, or of a new thread
// given its id, into that frame.
class TGuardScope {
 public:
  TGuardScope(TGuardSlot* slot, TGuardFrame* frame) : slot_(slot), frame_(frame) {
    frame_->outer = slot_->frame;
    // First in the chain, so that it sees the fault before any other vectored handler.
    handler_ = AddVectoredExceptionHandler(1, GuardHandler);
  }
  ~TGuardScope() {
    slot_->frame = frame_->outer;
    if (handler_) RemoveVectoredExceptionHandler(handler_);
    if (!frame_->outer) InterlockedExchange(&slot_->thread, 0);
  }
  TGuardScope(const TGuardScope&) = delete;
  TGuardScope& operator=(const TGuardScope&) = delete;
  bool ready() const { return handler_ != nullptr; }
  void Enter() { slot_->frame = frame_; }

 private:
  TGuardSlot* slot_;
  TGuardFrame* frame_;
  PVOID handler_ = nullptr;
};

}  // namespace

bool RunFaultGuarded(void (*work)(void* context), void* context, uint32_t* fault_code) {
  TGuardSlot* const slot = ClaimSlot();
  if (!slot) return false;
  TGuardFrame frame{};
  TGuardScope scope(slot, &frame);
  if (!scope.ready()) return false;
  volatile bool completed = false;
  if (__builtin_setjmp(frame.jump) == 0) {
    scope.Enter();
    work(context);
    completed = true;
  }
  if (!completed && fault_code) *fault_code = frame.code;
  return completed;
}
