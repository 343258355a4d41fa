// The user-facing stage of a crash report, once per process: the notice naming the report files,
// the upload when a signed tool's user agrees, and the folder reveal.
#include <windows.h>
#include <objbase.h>

#include "crash/crash_handler.h"
#include "crash/crash_report_win.h"
#include "support/startup.h"
#include "support/text.h"

void (*UploadDumpFile)(const wchar_t* dump_path, const char* version) = nullptr;

namespace {

constexpr int kNoticeUnits = 1024;

bool OwnExeSigned() {
  return CrashReportHooksForTest.is_signed ? CrashReportHooksForTest.is_signed() : IsOwnExeSigned();
}

}  // namespace

DWORD WINAPI NoticeThreadProc(void* text) {
  const wchar_t* notice = static_cast<const wchar_t*>(text);
  const wchar_t* caption = ExceptionState.titleW;
  const int answer = CrashReportHooksForTest.notice_box ? CrashReportHooksForTest.notice_box(notice, caption)
                                                        : MessageBoxW(nullptr, notice, caption, MB_YESNO);
  return static_cast<DWORD>(answer);
}

int AskInThread(const wchar_t* text) {
  // A thread of its own: the faulting thread's stack and message state are not fit for a box.
  const HANDLE thread = CreateThread(nullptr, 0, NoticeThreadProc, const_cast<wchar_t*>(text), 0, nullptr);
  DWORD answer = 0;
  if (thread) {
    WaitForSingleObject(thread, INFINITE);
    if (!GetExitCodeThread(thread, &answer)) answer = 0;
    CloseHandle(thread);
  }
  return static_cast<int>(answer);
}

void RunNoticeStage(bool dump_written) {
  TExceptionState& st = ExceptionState;
  if (st.reportedOnce) return;
  // Set before anything is shown: a fault on another thread meanwhile writes its record only.
  st.reportedOnce = 1;
  wchar_t notice[kNoticeUnits];
  BoundedFormatW(notice, kNoticeUnits, st.noticeFormat ? st.noticeFormat : L"%s%s",
                 st.logPath ? st.logPath : L"", st.dumpPath ? st.dumpPath : L"");
  // Only a tool whose signature holds asks to send anything; without a display the box gives -1,
  // and anything but Yes counts as No.
  // A dump file this report did not write is an earlier crash's: neither sent nor selected.
  const wchar_t* dump_name = dump_written ? st.dumpName : nullptr;
  if (OwnExeSigned() && AskInThread(notice) == IDYES && UploadDumpFile && dump_name)
    UploadDumpFile(st.dumpPath, st.version ? st.version : "");
  // The shell window needs COM on this thread, which start-up sets up when it has run.
  if (!IsProcessInitialized()) (void)CoInitialize(nullptr);
  const wchar_t* names[2] = {st.logName, dump_name};
  (void)RevealInFolder(names, 2);
}
