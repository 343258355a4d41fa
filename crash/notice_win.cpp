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

// The notice thread's id while it may run, and the event the report gate sets when it parks that
// thread (it faulted while the report waits for its answer).
volatile LONG notice_thread = 0;
HANDLE notice_parked = nullptr;

bool OwnExeSigned() {
  return CrashReportHooksForTest.is_signed ? CrashReportHooksForTest.is_signed() : OwnExeSignedForReport();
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

void NoticeThreadParked() {
  if (notice_thread != 0 && static_cast<DWORD>(notice_thread) == GetCurrentThreadId() && notice_parked)
    SetEvent(notice_parked);
}

int AskInThread(const wchar_t* text) {
  // Kept past this call: a thread that starts after the wait below has given up still reads it.
  static TNoticeRequest request;
  request.text = text;
  request.started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!request.started) return 0;
  if (!notice_parked) notice_parked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A thread of its own: the faulting thread's stack and message state are not fit for a box. Its
  // id is known before it runs, so that a fault of its own is recognised as such at once.
  DWORD id = 0;
  const HANDLE thread = CreateThread(nullptr, 0, NoticeThreadProc, &request, CREATE_SUSPENDED, &id);
  DWORD answer = 0;
  bool ended = !thread;
  if (thread) {
    InterlockedExchange(&notice_thread, static_cast<LONG>(id));
    ResumeThread(thread);
    // A thread that does not start, or that faults (parked by the report gate, it never answers),
    // is no answer. Once it runs, the user has the notice's own bound, and the report its own
    // again from the answer.
    const HANDLE waits[3] = {request.started, thread, notice_parked};
    const DWORD n = notice_parked ? 3 : 2;
    if (WaitForMultipleObjects(n, waits, FALSE, kNoticeStartWaitMs) < WAIT_OBJECT_0 + 2) {
      SetReportDeadline(ReportDeadlines.notice_ms + ReportDeadlines.report_ms);
      if (WaitForMultipleObjects(n - 1, waits + 1, FALSE, ReportDeadlines.notice_ms) == WAIT_OBJECT_0) {
        ended = true;
        if (!GetExitCodeThread(thread, &answer)) answer = 0;
      }
      SetReportDeadline(ReportDeadlines.report_ms);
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
