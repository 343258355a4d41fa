// Crash handler set-up: what a crash report needs, gathered while the process is healthy (times,
// titles, report paths, system text, module base, and the size, time and digest of the tool's own
// executable), and the installation of the handler itself.
#pragma once

#include <cstdint>

#include "crash/crash_log.h"
#include "support/text.h"

// The crash handler's process-wide values. Texts are heap copies that live until the process ends.
struct TExceptionState {
  TLogTime startTime;              // when the set-up ran, local time
  TLogTime crashTime;              // set by the handler for each record
  SysChar* titleW = nullptr;       // the title in the platform's text
  char* titleUtf8 = nullptr;       // the same in UTF-8, the first line of each record
  SysChar* noticeFormat = nullptr;  // the notice, with two %s for the report paths
  uint32_t dumpType = 0;           // minidump type flags; 0: no dump at all
  char* version = nullptr;
  char* osInfo = nullptr;          // six two-digit hex fields separated by '/'
  uint64_t moduleBase = 0;         // load address of the executable
  uint32_t exeSize = 0;            // 0 until the executable has been scanned
  TLogTime exeTime;                // its last-write time, local; all zero until scanned
  SysChar* tempDir = nullptr;      // the user's temporary directory
  SysChar* logName = nullptr;
  SysChar* logPath = nullptr;      // null when no report path could be made
  SysChar* dumpName = nullptr;     // both null when dumpType is 0
  SysChar* dumpPath = nullptr;
  uint32_t reportedOnce = 0;
};
extern TExceptionState ExceptionState;

// Gathers the values above, installs the handler (Windows: the unhandled-exception filter and the
// runtime's invalid-parameter handler; Linux: handlers of the fatal signals on a stack of their
// own) and scans the own executable. Called once, before the command line is read; returns true.
bool InstallExceptionHandler(const SysChar* title);

// (Re)computes the temporary directory and the report paths; returns true.
bool SetReportFiles();

// Reads the own executable once: size, last-write time, and its XXH3-128 into SelfDigestText.
void ScanOwnExecutable();

// The full path of the own executable, computed on first use and kept.
const SysChar* OwnExePath();

// The self digest text: 32 lower-case hex digits, or "00" when the executable could not be read.
const char* SelfDigest();

// The platform's trust verification of the own executable, made once per process and kept.
// Always false on Linux, whose executables carry no code signature.
bool IsOwnExeSigned();

// The log header of a record from the values prepared at set-up and the crash time just taken.
TLogHeader LogHeader();

// The notice shown after a crash, with two %s for the log and dump paths; it names the support
// address the build was configured with and says what its Yes and No buttons do: where the build
// uploads, Yes sends the compressed dump to the server's host.
const SysChar* NoticeFormatText();

// What a scan of one executable file finds.
struct TExeFacts {
  uint32_t size = 0;
  TLogTime time;
  char digest[33] = "00";
};
// Scans the file at path: all zero and digest "00" when it cannot be opened or mapped (an empty
// file cannot be mapped).
TExeFacts ScanExecutable(const SysChar* path);
// Test seam: called with the mapped view and its size before it is read.
extern void (*scan_view_hook_for_test)(const void* view, size_t n);

// Keeps what a scan found as the process's executable facts and self digest; ScanOwnExecutable
// stores the scan of the own executable, tests the scan of a file that cannot be mapped.
void StoreExeFacts(const TExeFacts& facts);

// "%02x/%02x/%02x/%02x/%02x/%02x" of the six numbers, into cap bytes; gives the length.
int FormatOsInfo(char* out, int cap, const uint32_t (&fields)[6]);

// dir and name joined by exactly one separator, as a new heap text (delete[]); null when dir is
// empty or the result would not fit in cap units with its terminator.
SysChar* JoinReportPath(const SysChar* dir, const SysChar* name, int cap);
