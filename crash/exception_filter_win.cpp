// The unhandled-exception filter: the first faulting thread appends one record to the crash log,
// section by section, from its context, and then ends the process with the exception code; any
// other thread that faults meanwhile waits for that end. Nothing here allocates: the texts were
// prepared at set-up and every buffer is on this stack.
#include "crash/exception_filter_win.h"

#include "crash/crash_handler.h"
#include "crash/crash_platform.h"
#include "crash/crash_report_win.h"
#include "crash/report_files_win.h"

// The process-status calls of psapi.dll itself, which every supported system has (kernel32 has
// them only from Windows 7). Declared here as imports, which the system header does not do: a
// call through the import pointer is what lets the library be loaded on first use.
extern "C" {
struct TPsapiModuleInfo {
  void* lpBaseOfDll;
  DWORD SizeOfImage;
  void* EntryPoint;
};
__declspec(dllimport) BOOL WINAPI EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes,
                                                     DWORD* needed);
__declspec(dllimport) BOOL WINAPI GetModuleInformation(HANDLE process, HMODULE module,
                                                       TPsapiModuleInfo* info, DWORD bytes);
__declspec(dllimport) DWORD WINAPI GetModuleBaseNameA(HANDLE process, HMODULE module, char* name,
                                                      DWORD size);
}

namespace {

class TProbedMemory final : public TMemoryReader {
 public:
  bool Readable(uint64_t address, uint32_t length) const override {
    return !IsBadReadPtr(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), length);
  }
  void Read(uint64_t address, void* out, uint32_t length) const override {
    const auto* from = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    auto* to = static_cast<uint8_t*>(out);
    for (uint32_t k = 0; k < length; ++k) to[k] = from[k];
  }
};

class TProcessModules final : public TModuleList {
 public:
  TProcessModules() {
    DWORD needed = 0;
    if (EnumProcessModules(GetCurrentProcess(), modules_, sizeof modules_, &needed)) {
      const DWORD n = needed / sizeof(HMODULE);
      count_ = static_cast<int>(n < 256 ? n : 256);
    }
  }
  int Count() const override { return count_; }
  bool Range(int index, uint64_t* base, uint64_t* size) const override {
    TPsapiModuleInfo info{};
    if (!GetModuleInformation(GetCurrentProcess(), modules_[index], &info, sizeof info)) return false;
    *base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
    *size = info.SizeOfImage;
    return true;
  }
  bool Name(int index, char* out, int cap) const override {
    return GetModuleBaseNameA(GetCurrentProcess(), modules_[index], out, static_cast<DWORD>(cap)) > 0;
  }

 private:
  HMODULE modules_[256] = {};
  int count_ = 0;
};

// The log through its handle, its file pointer at the end.
class TWinLogFile final : public TLogFile {
 public:
  explicit TWinLogFile(HANDLE file) : file_(file) {}
  int64_t Size() override {
    LARGE_INTEGER size;
    return GetFileSizeEx(file_, &size) ? size.QuadPart : -1;
  }
  bool Append(const char* text, int length) override {
    DWORD written = 0;
    return WriteFile(file_, text, static_cast<DWORD>(length), &written, nullptr) &&
           written == static_cast<DWORD>(length);
  }
  bool Truncate(int64_t size) override {
    LARGE_INTEGER at;
    at.QuadPart = size;
    return SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) && SetEndOfFile(file_);
  }

 private:
  HANDLE file_;
};

TCrashSnapshot Snapshot(const EXCEPTION_POINTERS* p, const TMemoryReader& memory) {
  TCrashSnapshot s;
  s.code = p->ExceptionRecord->ExceptionCode;
  s.address = reinterpret_cast<uintptr_t>(p->ExceptionRecord->ExceptionAddress);
  s.memory = &memory;
  const CONTEXT& c = *p->ContextRecord;
#ifdef _WIN64
  s.width = TLogWidth::k64;
  const DWORD64 regs[kLogRegCount] = {c.Rax, c.Rbx, c.Rcx, c.Rdx, c.Rsi, c.Rdi, c.Rbp, c.Rsp, c.R8,
                                      c.R9,  c.R10, c.R11, c.R12, c.R13, c.R14, c.R15, c.Rip};
#else
  s.width = TLogWidth::k32;
  const DWORD regs[kLogRegCount] = {c.Eax, c.Ebx, c.Ecx, c.Edx, c.Esi, c.Edi, c.Ebp, c.Esp, 0,
                                    0,     0,     0,     0,     0,     0,     0,     c.Eip};
#endif
  for (int k = 0; k < kLogRegCount; ++k) s.regs[k] = regs[k];
  return s;
}

// The thread writing the report (0 while none is) and the code the process will end with.
volatile LONG reporter = 0;
DWORD first_code = 0;

[[noreturn]] void WaitForGood() {
  for (;;) Sleep(INFINITE);
}

// Makes the calling thread the reporter, or never returns: another thread's report ends the
// process, and a fault inside the reporter's own report ends it at once with the first code.
// The report's deadline starts here: whatever it comes to wait for, the process ends.
void EnterReportGate(DWORD code) {
  const LONG self = static_cast<LONG>(GetCurrentThreadId());
  const LONG before = InterlockedCompareExchange(&reporter, self, 0);
  if (before == 0) {
    first_code = code;
    ArmReportDeadline(ReportDeadlines.report_ms, code);
    return;
  }
  if (before == self) TerminateProcess(GetCurrentProcess(), first_code);
  // A parked thread keeps whatever locks it holds; the reporter may be waiting for its answer.
  NoticeThreadParked();
  WaitForGood();
}

// Keeps the records of processes that crash together apart: an exclusive lock on one byte far past
// any content, so that it never stands in the way of a write. A holder that does not let go within
// kRecordLockWaitMs is taken for hung and the record is written without the lock.
constexpr DWORD kRecordLockWaitMs = 5000;
constexpr DWORD kRecordLockRetryMs = 10;
constexpr DWORD kRecordLockOffsetHigh = 0x40000000;  // byte 2^62

class TRecordLock {
 public:
  explicit TRecordLock(HANDLE file) : file_(file) {
    if (file_ == INVALID_HANDLE_VALUE) return;
    for (DWORD waited = 0;; waited += kRecordLockRetryMs) {
      OVERLAPPED at{};
      at.OffsetHigh = kRecordLockOffsetHigh;
      if (LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        held_ = true;
        return;
      }
      // Only another holder is worth waiting for; a file that takes no locks is written as it is.
      if (GetLastError() != ERROR_LOCK_VIOLATION || waited >= kRecordLockWaitMs) return;
      Sleep(kRecordLockRetryMs);
    }
  }
  ~TRecordLock() { Release(); }
  TRecordLock(const TRecordLock&) = delete;
  TRecordLock& operator=(const TRecordLock&) = delete;
  void Release() {
    if (!held_) return;
    OVERLAPPED at{};
    at.OffsetHigh = kRecordLockOffsetHigh;
    UnlockFileEx(file_, 0, 1, 0, &at);
    held_ = false;
  }

 private:
  HANDLE file_;
  bool held_ = false;
};

}  // namespace

void WriteCrashReport(EXCEPTION_POINTERS* pointers) {
  TExceptionState& st = ExceptionState;
  // Never through a link planted in a shared folder, and only into a file of the user's; shared, so
  // that a crashing process that finds another one's record under way waits for it below instead of
  // losing its own.
  const HANDLE log = st.logPath ? OpenReportLog(st.logPath) : INVALID_HANDLE_VALUE;
  TRecordLock record_lock(log);
  if (log != INVALID_HANDLE_VALUE) SetFilePointer(log, 0, nullptr, FILE_END);
  st.crashTime = crash_platform::LocalNow();

  char buf[kSectionBufferBytes];
  TWinLogFile file(log);
  TRecordSink sink(log != INVALID_HANDLE_VALUE ? &file : nullptr);
  TProbedMemory memory;
  const TCrashSnapshot s = Snapshot(pointers, memory);
  WriteLogFront(sink, buf, LogHeader(), s);

  SetReportDeadline(ReportDeadlines.dump_ms);
  const bool dump_written = WriteDumpSection(sink, buf, pointers);
  SetReportDeadline(ReportDeadlines.report_ms);

  void* table[62];
  const USHORT captured = RtlCaptureStackBackTrace(0, 62, table, nullptr);
  uint64_t frames[62];
  for (USHORT k = 0; k < captured; ++k) frames[k] = reinterpret_cast<uintptr_t>(table[k]);
  const TProcessModules modules;
  WriteLogBack(sink, buf, s, frames, captured, modules);
  record_lock.Release();
  if (log != INVALID_HANDLE_VALUE) CloseHandle(log);

  RunNoticeStage(dump_written);
}

LONG WINAPI ExceptionFilter(EXCEPTION_POINTERS* pointers) {
  EnterReportGate(pointers->ExceptionRecord->ExceptionCode);
  WriteCrashReport(pointers);
  // Ended here rather than by the system after the return: that end would depend on what the
  // thread's start code does with the answer, and other threads could end the process first.
  TerminateProcess(GetCurrentProcess(), first_code);
  return EXCEPTION_EXECUTE_HANDLER;
}

void WaitForCrashReport() {
  const LONG writer = reporter;
  if (writer != 0 && static_cast<DWORD>(writer) != GetCurrentThreadId()) WaitForGood();
}
