// The minidump section of a crash record: the dump written with the richest type the system
// accepts, its size and type logged, and the file compressed in place.
#include <windows.h>

#include "crash/crash_handler.h"
#include "crash/crash_report_win.h"
#include "crash/report_files_win.h"
#include "support/text.h"

// dbghelp.dll's dump writer, declared as an import (its header does not) so that the call goes
// through the import pointer and the library is loaded only when a crash needs it.
extern "C" {
#pragma pack(push, 4)  // the library's own packing of its dump records
struct TMiniDumpExceptionInfo {
  DWORD ThreadId;
  EXCEPTION_POINTERS* ExceptionPointers;
  BOOL ClientPointers;
};
#pragma pack(pop)
__declspec(dllimport) BOOL WINAPI MiniDumpWriteDump(HANDLE process, DWORD process_id, HANDLE file,
                                                    DWORD type, TMiniDumpExceptionInfo* exception,
                                                    void* user_streams, void* callback);
}

bool (*CompressDumpFile)(void* file) = nullptr;
TCrashReportHooks CrashReportHooksForTest;

namespace {

BOOL WriteDump(HANDLE file, DWORD type, TMiniDumpExceptionInfo* info) {
  if (CrashReportHooksForTest.refuse_dump && CrashReportHooksForTest.refuse_dump(file, type)) return FALSE;
  return MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, type, info, nullptr, nullptr);
}

uint32_t WithoutHighestBit(uint32_t v) {
  uint32_t high = 0x80000000u;
  while (high && !(v & high)) high >>= 1;
  return v & ~high;
}

void WriteText(TLogSink& sink, const char* text) {
  int n = 0;
  while (text[n]) ++n;
  sink.Write(text, n);
}

}  // namespace

bool WriteDumpSection(TLogSink& sink, char* buf, EXCEPTION_POINTERS* pointers) {
  TExceptionState& st = ExceptionState;
  if (!st.dumpPath) return false;
  TMiniDumpExceptionInfo info{GetCurrentThreadId(), pointers, FALSE};
  WriteText(sink, "---- dump info ----\r\n");
  // A new file for each report, never one that was there before: the dump on disk is always this
  // crash's. None could be made: nothing is tried, and the type stays for a later report.
  const HANDLE file = CreateReportDump(st.dumpPath);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Each refusal drops the richest remaining part of the type, down to the plainest dump; the
  // lowered type stays for later reports, which would be refused the same parts.
  bool written = false;
  for (;;) {
    if (WriteDump(file, st.dumpType, &info)) {
      const DWORD size = GetFileSize(file, nullptr);
      const int n = BoundedFormat(buf, kSectionBufferBytes, " size=%d flags=%x\r\n", static_cast<int>(size),
                                  st.dumpType);
      sink.Write(buf, n);
      written = true;
      break;
    }
    // Nothing a failed attempt wrote may stay behind the next one's dump.
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(file)) break;
    if (st.dumpType == 0) break;
    st.dumpType = WithoutHighestBit(st.dumpType);
  }
  // Whatever the file holds; a failure leaves it as it is, and the record does not mention it.
  if (CompressDumpFile) (void)CompressDumpFile(file);
  CloseHandle(file);
  return written;
}
