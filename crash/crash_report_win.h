// The parts of a Windows crash report around the log: the minidump section, and the once-per-process
// notice, upload and folder reveal; with the pointers through which they reach compression, upload
// and, in tests, the system calls that Wine cannot answer as Windows would.
#pragma once

#include <windows.h>

#include <cstdint>

#include "crash/crash_log.h"

// Writes "---- dump info ----" and, when a dump could be written, its size and type to sink; the
// dump file is created anew, compressed in place and closed. Lowers ExceptionState.dumpType for
// every refused attempt, emptying the file before the next; a file that cannot be made gets no
// attempt and keeps the type. True when this report wrote a dump. buf holds kSectionBufferBytes.
bool WriteDumpSection(TLogSink& sink, char* buf, EXCEPTION_POINTERS* pointers);

// The user-facing stage of the first report of the process: notice, upload on Yes, folder reveal;
// the dump is uploaded and selected only when this report wrote it. Later calls do nothing.
void RunNoticeStage(bool dump_written);

// Shows the notice on a thread of its own and waits for it: IDYES, IDNO, whatever else the box
// gave, or 0 when no answer could be had, the thread not having started within 5 seconds included.
int AskInThread(const wchar_t* text);
DWORD WINAPI NoticeThreadProc(void* request);

// Opens a shell window on the temporary directory with the named files (bare names) selected; a
// null name, one whose full path would reach 260 units and one the shell cannot find are not
// selected: the shell gets only the items that could be made, and their count. True when the
// shell took the request.
bool RevealInFolder(const wchar_t* const* names, int count);

// The deadline of a report (see report_deadline_win.cpp). The report, from the moment its thread
// takes the report gate, has report_ms; the dump writer, whose attempts can take tens of seconds
// on a busy machine, has dump_ms of its own, and what follows report_ms again from its end; the
// notice, shown after the record, has notice_ms for the user's answer, and the rest of the report
// report_ms again from that answer. Tests shorten them.
struct TReportDeadlines {
  DWORD report_ms;
  DWORD notice_ms;
  DWORD dump_ms;
};
extern TReportDeadlines ReportDeadlines;

// Starts the watchdog thread; at set-up, once (later calls do nothing). Without it (no thread could
// be made) reports have no deadline.
void StartReportWatchdog();
// From now the report has ms milliseconds, after which the watchdog ends the process with code;
// SetReportDeadline changes the bound of an armed deadline, again from now (INFINITE: none), and
// keeps the code; before the arming it does nothing. Neither takes a lock or allocates.
void ArmReportDeadline(DWORD ms, DWORD code);
void SetReportDeadline(DWORD ms);

// The signature check as set-up decided it, for a report: never made inside the crash; one that
// set-up started and that has not ended within 5 seconds, or none at all, counts as unsigned.
bool OwnExeSignedForReport();

// Called by the report gate on a thread it parks (a thread that faults while another one writes
// the report): when that is the notice thread, its answer is given up for, as a No.
void NoticeThreadParked();

// In-place compression of the open dump file and the upload of the dump at a path, reached through
// pointers so that the filter does not depend on how they are built. Null: the step is skipped.
extern bool (*CompressDumpFile)(void* file);
extern void (*UploadDumpFile)(const wchar_t* dump_path, const char* version);

// Replacements for system calls, for tests only; null means the system's own call.
struct TCrashReportHooks {
  // Asked before each dump attempt with the open dump file and the type: true makes the attempt
  // fail as a refused one (after writing to the file what a failed attempt may leave there).
  bool (*refuse_dump)(HANDLE file, DWORD type) = nullptr;
  // The code-signature check of the own executable, as a report asks for it.
  bool (*is_signed)() = nullptr;
  // The check itself, as set-up's thread makes it (WinVerifyTrust): set before set-up starts it.
  bool (*verify_trust)(const wchar_t* path) = nullptr;
  // The message box of the notice thread.
  int (*notice_box)(const wchar_t* text, const wchar_t* caption) = nullptr;
  // SHOpenFolderAndSelectItems.
  HRESULT (*open_folder)(const void* folder, UINT count, const void* const* items, DWORD flags) = nullptr;
};
extern TCrashReportHooks CrashReportHooksForTest;
