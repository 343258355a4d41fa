// Crash handler set-up on Windows: local times, the temporary directory, the version fields, the
// own executable's path, view and signature, and the registration of the exception filter and of
// the runtime's own ends (abort, terminate, invalid parameters) as reports.
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <csignal>
#include <cstdlib>
#include <exception>

#include "crash/crash_handler.h"
#include "crash/crash_platform.h"
#include "crash/crash_report_win.h"
#include "crash/exception_filter_win.h"
#include "crash/report_files_win.h"
#include "crash/report_upload.h"

namespace {

TLogTime FromSystemTime(const SYSTEMTIME& t) {
  TLogTime r;
  r.year = t.wYear;
  r.month = t.wMonth;
  r.day = t.wDay;
  r.hour = t.wHour;
  r.minute = t.wMinute;
  r.second = t.wSecond;
  return r;
}

void __cdecl InvalidParameterHandler(const wchar_t*, const wchar_t*, const wchar_t*, unsigned,
                                     uintptr_t) {
  RaiseException(EXCEPTION_BREAKPOINT, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// The runtime ends the process itself after abort() and std::terminate, with code 3 and without
// a report. Each becomes an exception of its own code instead, which reaches the filter:
// abort() the system's code for a program that ended itself (STATUS_FATAL_APP_EXIT), terminate
// the code the system gives a C++ exception that nothing caught.
constexpr DWORD kAbortCode = 0x40000015;
constexpr DWORD kTerminateCode = 0xE06D7363;

void __cdecl AbortSignalHandler(int) {
  // The runtime resets the handler to its default before calling it: a second abort() while this
  // one's report is written would end the process with code 3 and cut the record.
  std::signal(SIGABRT, AbortSignalHandler);
  RaiseException(kAbortCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

[[noreturn]] void TerminateHandler() {
  RaiseException(kTerminateCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  for (;;) Sleep(INFINITE);  // a non-continuable exception does not come back
}

// The signature check of the own executable, decided once on a thread of its own that set-up
// starts, so that neither start-up waits for it nor a report makes it: 0 while undecided, 1
// unsigned, 2 signed.
volatile LONG own_trust = 0;
HANDLE own_trust_decided = nullptr;
HANDLE own_trust_thread = nullptr;  // kept so that the process's end can wait for it

LONG DecideOwnTrust() {
  const auto verify = verify_file_trust_for_test ? verify_file_trust_for_test : VerifyFileTrust;
  const LONG verdict = verify(OwnExePath()) ? 2 : 1;
  InterlockedCompareExchange(&own_trust, verdict, 0);
  return own_trust;
}

DWORD WINAPI DecideOwnTrustThread(void*) {
  DecideOwnTrust();
  SetEvent(own_trust_decided);
  return 0;
}

void StartTrustDecision() {
  if (own_trust_decided) return;
  own_trust_decided = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE thread = own_trust_decided ? CreateThread(nullptr, 0, DecideOwnTrustThread, nullptr, 0, nullptr)
                                          : nullptr;
  if (thread) {
    own_trust_thread = thread;
  } else {
    DecideOwnTrust();  // no thread to be had: decided here, still before any crash
  }
}

// How long a report waits for a check that set-up started and that has not ended yet (a crash in
// the first moments of the process).
constexpr DWORD kTrustWaitMs = 5000;

// The process does not end while the check's thread runs. Ended meanwhile, that thread is cut off
// wherever it is: inside the library loader (whose lock the exit then waits for, on the oldest
// systems for ever) or, under Wine, inside a call to the server, which then fails and says so on
// standard error, or has the whole process killed. A short run (a usage error) ends within
// milliseconds, well before the check does; the wait is bounded as the report's is.
void WaitForTrustDecision() {
  if (own_trust_thread) WaitForSingleObject(own_trust_thread, kTrustWaitMs);
}

// Stack kept back on the main thread for the report of its own stack overflow: without it the
// system gives the filter no stack to run on and there is no report at all. Enough for the record,
// the dump writer and the reveal; the notice runs on a thread of its own.
constexpr ULONG kReportStackBytes = 128 * 1024;

void ReserveReportStack() {
  // Not on the oldest systems the builds load on (Server 2003 SP1 and XP x64 have it): looked up.
  using TGuarantee = BOOL(WINAPI*)(ULONG*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto guarantee = reinterpret_cast<TGuarantee>(
      reinterpret_cast<void (*)()>(kernel ? GetProcAddress(kernel, "SetThreadStackGuarantee") : nullptr));
  ULONG bytes = kReportStackBytes;
  if (guarantee) (void)guarantee(&bytes);
}

using TInvalidParameterHandler = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned,
                                                uintptr_t);
using TSetInvalidParameterHandler = TInvalidParameterHandler(__cdecl*)(TInvalidParameterHandler);

void* RuntimeFunction(const char* name) {
  if (runtime_function_for_test) return runtime_function_for_test(name);
  const HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
  return runtime ? reinterpret_cast<void*>(GetProcAddress(runtime, name)) : nullptr;
}

}  // namespace

void* (*runtime_function_for_test)(const char* name) = nullptr;

void CallInvalidParameterHandler() { InvalidParameterHandler(nullptr, nullptr, nullptr, 0, 0); }

namespace crash_platform {

const uint32_t kDefaultDumpType = 6693;
const SysChar kSeparator = L'\\';

TLogTime LocalNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return FromSystemTime(t);
}

void InstallInvalidParameterHandler() {
  // The toolchain's own _set_invalid_parameter_handler keeps the handler where the runtime never
  // looks: it goes to the runtime library itself, where that library offers the call (newer
  // systems' does; older ones, and Wine's, do not).
  const auto set = reinterpret_cast<TSetInvalidParameterHandler>(
      reinterpret_cast<void (*)()>(RuntimeFunction("_set_invalid_parameter_handler")));
  if (set) set(InvalidParameterHandler);
}

char* ToUtf8Dup(const SysChar* text) { return Utf16ToUtf8Dup(text); }

SysChar* TempDirDup() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH, dir);
  if (n == 0 || n >= MAX_PATH) return nullptr;  // none, or one that does not fit the buffer
  dir[n] = 0;
  wchar_t* copy = new wchar_t[n + 1];
  for (DWORD k = 0; k <= n; ++k) copy[k] = dir[k];
  return copy;
}

void ReportFilesChanged() { PrepareReportFiles(); }

void OsVersionFields(uint32_t (&f)[6]) {
  OSVERSIONINFOEXA v{};
  v.dwOSVersionInfoSize = 156;
  static_assert(sizeof(OSVERSIONINFOEXA) == 156, "the record size the system is told");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v))) v = OSVERSIONINFOEXA{};
#pragma GCC diagnostic pop
  f[0] = v.dwMajorVersion;
  f[1] = v.dwMinorVersion;
  f[2] = v.dwBuildNumber;
  f[3] = v.wServicePackMajor;
  f[4] = v.wServicePackMinor;
  f[5] = v.wSuiteMask;
}

uint64_t ModuleBase() { return reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)); }

void InstallHandler() {
  // The report compresses its dump in place and, on the user's Yes, uploads it.
  CompressDumpFile = CompressFileInPlace;
  UploadDumpFile = UploadCrashReport;
  // Both threads exist before any crash: a report cannot always start one (the loader's lock may
  // be held, by the crash itself or by a thread parked in the report gate).
  StartReportWatchdog();
  StartTrustDecision();
  ReserveReportStack();
  SetUnhandledExceptionFilter(ExceptionFilter);
  std::signal(SIGABRT, AbortSignalHandler);
  std::set_terminate(TerminateHandler);
  // Registered after the start-up's exit handlers, so it runs before them: the runtime's exit does
  // not go on while another thread writes a report.
  std::atexit(WaitForCrashReport);
  std::atexit(WaitForTrustDecision);  // runs first: registered last
}

bool OpenView(const SysChar* path, TFileView* v) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* data = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (!data) {
    if (mapping) CloseHandle(mapping);
    CloseHandle(file);
    return false;
  }
  v->data = static_cast<const uint8_t*>(data);
  v->size = GetFileSize(file, nullptr);
  FILETIME written{};
  SYSTEMTIME utc{}, local{};
  if (GetFileTime(file, nullptr, nullptr, &written) && FileTimeToSystemTime(&written, &utc) &&
      SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    v->time = FromSystemTime(local);
  v->file = reinterpret_cast<intptr_t>(file);
  v->mapping = reinterpret_cast<intptr_t>(mapping);
  return true;
}

void CloseView(TFileView* v) {
  UnmapViewOfFile(v->data);
  CloseHandle(reinterpret_cast<HANDLE>(v->mapping));
  CloseHandle(reinterpret_cast<HANDLE>(v->file));
  *v = TFileView{};
}

}  // namespace crash_platform

const SysChar* OwnExePath() {
  // A function-local static is initialised once even when two threads make the first call.
  static const wchar_t* const path = [] {
    wchar_t buf[MAX_PATH + 1];
    // A path longer than the buffer comes back cut and, on some systems, unterminated.
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    buf[n <= MAX_PATH ? n : MAX_PATH] = 0;
    wchar_t* copy = new wchar_t[n + 1];
    for (DWORD k = 0; k <= n; ++k) copy[k] = buf[k];
    return copy;
  }();
  return path;
}

bool (*verify_file_trust_for_test)(const wchar_t* path) = nullptr;

bool VerifyFileTrust(const wchar_t* path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return status == ERROR_SUCCESS;
}

bool IsOwnExeSigned() { return own_trust != 0 ? own_trust == 2 : DecideOwnTrust() == 2; }

bool OwnExeSignedForReport() {
  // Never decided inside the crash: WinVerifyTrust loads libraries and allocates.
  if (own_trust == 0 && own_trust_decided) WaitForSingleObject(own_trust_decided, kTrustWaitMs);
  return own_trust == 2;
}
