// The user-facing stage of a crash report, once per process: the notice naming the report files,
// the upload when a signed tool's user agrees, and the folder reveal.
#include <windows.h>
#include <objbase.h>

#include "crash/crash_handler.h"
#include "crash/crash_report_win.h"
#include "support/startup_win.h"
#include "support/text.h"

void (*UploadDumpFile)(const wchar_t* dump_path, const char* version) = nullptr;

namespace {

constexpr int kNoticeUnits = 1024;

// How long the notice thread may take to start. A new thread runs nothing before the system's
// loader lets it in; when the crash came while the loader was held, it never starts.
constexpr DWORD kNoticeStartWaitMs = 5000;

// What the notice thread is given: the text, and the event it sets once it runs.
struct TNoticeRequest {
  const wchar_t* text;
  HANDLE started;
};

bool OwnExeSigned() {
  return CrashReportHooksForTest.is_signed ? CrashReportHooksForTest.is_signed() : IsOwnExeSigned();
}

}  // namespace

DWORD WINAPI NoticeThreadProc(void* request) {
  const TNoticeRequest& r = *static_cast<const TNoticeRequest*>(request);
  const wchar_t* notice = r.text;
  if (r.started) SetEvent(r.started);
  const wchar_t* caption = ExceptionState.titleW;
  const int answer = CrashReportHooksForTest.notice_box ? CrashReportHooksForTest.notice_box(notice, caption)
                                                        : MessageBoxW(nullptr, notice, caption, MB_YESNO);
  return static_cast<DWORD>(answer);
}

int AskInThread(const wchar_t* text) {
  // Kept past this call: a thread that starts after the wait below has given up still reads it.
  static TNoticeRequest request;
  request.text = text;
  request.started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!request.started) return 0;
  // A thread of its own: the faulting thread's stack and message state are not fit for a box.
  const HANDLE thread = CreateThread(nullptr, 0, NoticeThreadProc, &request, 0, nullptr);
  DWORD answer = 0;
  bool ended = !thread;
  if (thread) {
    // Once it runs, the user takes the time they need; a thread that does not start is no answer.
    const HANDLE started_or_ended[2] = {request.started, thread};
    if (WaitForMultipleObjects(2, started_or_ended, FALSE, kNoticeStartWaitMs) != WAIT_TIMEOUT) {
      WaitForSingleObject(thread, INFINITE);
      ended = true;
      if (!GetExitCodeThread(thread, &answer)) answer = 0;
    }
    CloseHandle(thread);
  }
  // A thread that may still start sets the event: it stays open until the process ends.
  if (ended) CloseHandle(request.started);
  return static_cast<int>(answer);
}

void RunNoticeStage(bool dump_written) {
  TExceptionState& st = ExceptionState;
  if (st.reportedOnce) return;
  // Only the thread holding the report gate comes here, so the flag needs no more than that.
  st.reportedOnce = 1;
  static wchar_t notice[kNoticeUnits];  // read by the notice thread, which may outlive this call
  BoundedFormatW(notice, kNoticeUnits, st.noticeFormat ? st.noticeFormat : L"%s%s",
                 st.logPath ? st.logPath : L"", st.dumpPath ? st.dumpPath : L"");
  // Only a tool whose signature holds asks to send anything; without a display the box gives -1,
  // and anything but Yes counts as No.
  // A dump file this report did not write is an earlier crash's: neither sent nor selected.
  const wchar_t* dump_name = dump_written ? st.dumpName : nullptr;
  if (OwnExeSigned() && AskInThread(notice) == IDYES && UploadDumpFile && dump_name)
    UploadDumpFile(st.dumpPath, st.version ? st.version : "");
  // The shell window needs COM on this thread. Start-up set it up on its own thread only; a report
  // on any other (a worker, a thread someone else started) sets it up here, as start-up does.
  if (ComStartupThread() != GetCurrentThreadId()) (void)CoInitialize(nullptr);
  const wchar_t* names[2] = {st.logName, dump_name};
  (void)RevealInFolder(names, 2);
}
