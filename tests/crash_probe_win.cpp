// The crash probe on Windows: the runtime-check failure as the runtime raises it, and the steps of
// a report that Wine cannot show as Windows does, replaced as the environment asks. Each replaced
// step notes what it saw in probe_events.txt beside the report files:
//   VORSUM_PROBE_REFUSE=N   the first N dump attempts of the process are refused ("dump TYPE -" or
//                           "dump TYPE +" for one passed on to the system); a refused attempt
//                           first writes 1 MiB of "refused attempt " to the file, as a failed
//                           attempt may leave part of a dump behind
//   VORSUM_PROBE_HOLD_DUMP=1  a dump file there at start is held open for reading (as a viewer
//                           would hold an earlier crash's dump) until the process ends
//   VORSUM_PROBE_CLEAR_DUMP=1  in mode twice: a directory at the dump path is removed between the
//                           two reports
//   VORSUM_PROBE_SIGNED=1   the executable counts as signed
//   VORSUM_PROBE_ANSWER=A   the notice box answers A at once ("box A"); unset: the system's box;
//                           "fault": the box writes through a null pointer ("box fault")
//   VORSUM_PROBE_REVEAL=real  the shell really opens the folder (once it can: see
//                           WaitForShellWindows); "system": the report's own call of the shell,
//                           not replaced and not noted; otherwise only noted, and answered as the
//                           shell answers a thread without COM when this one has none
//   VORSUM_PROBE_DEADLINE=MS  the report's deadline (and the notice's own) shortened to MS
//   VORSUM_PROBE_SHELL_CHECK=1  the probe only waits up to 3 seconds for the shell to offer its
//                           list of windows: if it does, it prints "ready" and stays until its
//                           standard input ends (exit code 0), so that the session's desktop, which
//                           ends about a second after its last program, stays up for the runs
//                           between; if not, exit code 1
//   VORSUM_PROBE_HOLD=MS    the first dump attempt first waits MS milliseconds, so that the record
//                           is still under way when other threads or processes fault
//   VORSUM_PROBE_SLOW_TRUST=MS  the signature check that set-up starts takes MS milliseconds,
//                           then notes "trust decided"
//   VORSUM_PROBE_GATHER=N   before its mode runs, the probe waits until N probes sharing its
//                           temporary folder have come this far, so that they fault together
// Modes of Windows' own:
//   pair                    two threads fault at the same moment
//   abort                   abort()
//   terminate               a worker's allocation fails and its bad_alloc escapes it
//   runtime-invalid         the runtime calls the invalid-parameter handler it was given (Wine's
//                           never does: a stand-in of the runtime's registration keeps it)
//   loader-lock             a fault while this thread holds the system's loader lock, so that no
//                           new thread can start
//   exit                    a second thread faults; once its record has begun, the main thread
//                           calls the runtime's exit
//   heap-lock               a second thread faults; once its record has begun, the main thread
//                           takes the process's and the runtime's heap locks and faults too, so
//                           that it is parked holding them
//   abort-twice             a second thread calls abort(); once its record has begun, the main
//                           thread calls abort() too
// Like the tool, the probe runs the start-up set-up first (COM on the main thread).
// The compression ("compress 0|1") and upload ("upload SIZE", bytes copied to probe_upload.bin)
// are always noted, then handed to what the set-up installed; without a compressor a plain zlib
// pass stands in for it.
#include <windows.h>
#include <malloc.h>
#include <shlobj.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crash/crash_handler.h"
#include "crash/crash_report_win.h"
#include "crash/report_upload.h"
#include "crash/exception_filter_win.h"
#include "support/startup.h"
#include "support/text.h"

void InvalidParameterFault() { CallInvalidParameterHandler(); }

namespace {

int refusals_left = 0;
int hold_ms = 0;
bool (*installed_compress)(void*) = nullptr;
void (*installed_upload)(const wchar_t*, const char*) = nullptr;

int EnvNumber(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : otherwise;
}

std::wstring BesideReports(const wchar_t* name) {
  std::wstring path = ExceptionState.tempDir ? ExceptionState.tempDir : L"";
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + name;
}

void Note(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  const int n = VBoundedFormat(line, sizeof line, format, args);
  va_end(args);
  const HANDLE f = CreateFileW(BesideReports(L"probe_events.txt").c_str(), FILE_APPEND_DATA, 0, nullptr,
                               OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
  WriteFile(f, "\n", 1, &written, nullptr);
  CloseHandle(f);
}

bool SlowTrust(const wchar_t*) {
  Sleep(static_cast<DWORD>(EnvNumber("VORSUM_PROBE_SLOW_TRUST", 0)));
  Note("trust decided");
  return false;
}

// Put in place before main, since the set-up starts the check before the probe's own steps run.
const bool slow_trust_hooked = [] {
  if (EnvNumber("VORSUM_PROBE_SLOW_TRUST", 0)) verify_file_trust_for_test = SlowTrust;
  return true;
}();

bool Refuse(HANDLE file, DWORD type) {
  if (hold_ms > 0) Sleep(static_cast<DWORD>(hold_ms));
  hold_ms = 0;
  const bool refused = refusals_left > 0;
  if (refused) {
    --refusals_left;
    // From a buffer on the stack, gone by the time a dump is taken: no dump holds the pattern.
    char part[4096];
    for (size_t k = 0; k < sizeof part; ++k) part[k] = "refused attempt "[k % 16];
    DWORD written = 0;
    for (int k = 0; k < 256; ++k) WriteFile(file, part, sizeof part, &written, nullptr);
  }
  Note("dump %lx %c", static_cast<unsigned long>(type), refused ? '-' : '+');
  return refused;
}

bool Signed() { return true; }

void WriteToNull();

int Box(const wchar_t*, const wchar_t*) {
  if (!std::strcmp(std::getenv("VORSUM_PROBE_ANSWER"), "fault")) {
    Note("box fault");
    WriteToNull();
  }
  const int answer = EnvNumber("VORSUM_PROBE_ANSWER", 0);
  Note("box %d", answer);
  return answer;
}

// Reads the whole open file, or nothing.
std::vector<unsigned char> ReadAll(HANDLE file) {
  std::vector<unsigned char> data(GetFileSize(file, nullptr) == INVALID_FILE_SIZE ? 0 : GetFileSize(file, nullptr));
  DWORD got = 0;
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || data.empty() ||
      !ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr) || got != data.size())
    data.clear();
  return data;
}

// A plain in-place zlib pass on the open file, standing in where no compressor is installed.
bool ZlibInPlace(HANDLE file) {
  const std::vector<unsigned char> data = ReadAll(file);
  if (data.empty()) return false;
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::vector<unsigned char> out(n);
  DWORD written = 0;
  return compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) == Z_OK &&
         SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         WriteFile(file, out.data(), static_cast<DWORD>(n), &written, nullptr) && written == n &&
         SetEndOfFile(file);
}

bool Compress(void* file) {
  const bool done = installed_compress ? installed_compress(file) : ZlibInPlace(static_cast<HANDLE>(file));
  Note("compress %d", done ? 1 : 0);
  return done;
}

void Upload(const wchar_t* dump_path, const char* version) {
  const HANDLE f = CreateFileW(dump_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  const std::vector<unsigned char> data = f == INVALID_HANDLE_VALUE ? std::vector<unsigned char>() : ReadAll(f);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  const HANDLE out = CreateFileW(BesideReports(L"probe_upload.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  if (out != INVALID_HANDLE_VALUE) {
    if (!data.empty()) WriteFile(out, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(out);
  }
  Note("upload %u %s %s", static_cast<unsigned>(data.size()), Utf16ToUtf8Temp(dump_path), version);
  // A test server stands in for the build's crash-report server, which a test build leaves empty.
  if (const char* server = std::getenv("VORSUM_PROBE_SERVER"))
    UploadReportFile(server, dump_path, version);
  else if (installed_upload)
    installed_upload(dump_path, version);
}

const char* ItemPath(const void* item) {
  wchar_t path[MAX_PATH] = L"-";
  if (item && !SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(item), path)) return "?";
  return Utf16ToUtf8Temp(path);
}

// Whether COM is set up on the calling thread, without changing that.
bool ComOnThisThread() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr != S_OK;
}

// Wine's shell keeps its list of windows (CLSID_ShellWindows), which the reveal asks for, in its
// desktop process. That process is started by the first program of a session that needs one and
// ends some time after its last one, and it offers the list only after its window and the rest of
// its set-up: a reveal that asks before gets "class not registered" (80040154). Waits up to
// tenths / 10 seconds for the list; true when it is there, as on Windows it always is.
bool WaitForShellWindows(int tenths) {
  static const CLSID kShellWindows = {0x9ba05972, 0xf6a8, 0x11cf, {0xa4, 0x42, 0x00, 0xa0, 0xc9, 0x0a, 0x8f, 0x39}};
  static const IID kUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  for (int k = 0; k < tenths; ++k) {
    IUnknown* windows = nullptr;
    if (SUCCEEDED(CoCreateInstance(kShellWindows, nullptr, CLSCTX_LOCAL_SERVER, kUnknown,
                                   reinterpret_cast<void**>(&windows)))) {
      windows->Release();
      return true;
    }
    Sleep(100);
  }
  return false;
}

HRESULT OpenFolder(const void* folder, UINT count, const void* const* items, DWORD flags) {
  HRESULT hr = ComOnThisThread() ? S_OK : CO_E_NOTINITIALIZED;
  if (!std::strcmp(std::getenv("VORSUM_PROBE_REVEAL") ? std::getenv("VORSUM_PROBE_REVEAL") : "", "real")) {
    (void)WaitForShellWindows(100);
    PCUITEMID_CHILD_ARRAY list;  // the same pointers, in the shell's own type
    std::memcpy(&list, &items, sizeof list);
    hr = SHOpenFolderAndSelectItems(static_cast<PCIDLIST_ABSOLUTE>(folder), count, list, flags);
  }
  Note("reveal %u %08lx %s", count, static_cast<unsigned long>(hr), ItemPath(folder));
  for (UINT k = 0; k < count; ++k) Note("item %s", ItemPath(items[k]));
  return hr;
}

// Waits until n probes have left their mark in the temporary folder, each its own file.
void Gather(int n) {
  const std::wstring mark = BesideReports((L"gather-" + std::to_wstring(GetCurrentProcessId())).c_str());
  CloseHandle(CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  for (int tries = 0; tries < 3000; ++tries) {  // a probe that never comes leaves the rest going on
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(BesideReports(L"gather-*").c_str(), &found);
    int marks = 0;
    if (search != INVALID_HANDLE_VALUE) {
      do ++marks;
      while (FindNextFileW(search, &found));
      FindClose(search);
    }
    if (marks >= n) return;
    Sleep(10);
  }
}

// The runtime's registration of an invalid-parameter handler, standing in for a runtime that
// offers it: the handler is kept for the runtime-invalid mode to call.
using TRuntimeHandler = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t);
TRuntimeHandler runtime_handler = nullptr;

TRuntimeHandler __cdecl SetRuntimeHandler(TRuntimeHandler handler) {
  const TRuntimeHandler before = runtime_handler;
  runtime_handler = handler;
  return before;
}

void* RuntimeFunction(const char* name) {
  return std::strcmp(name, "_set_invalid_parameter_handler") ? nullptr
                                                             : reinterpret_cast<void*>(&SetRuntimeHandler);
}

// In place before main, where the crash set-up registers its handlers.
[[maybe_unused]] const bool runtime_stand_in = [] {
  runtime_function_for_test = RuntimeFunction;
  return true;
}();

void WriteToNull() {
  volatile int* volatile target = nullptr;  // volatile: the write cannot be dropped
  *target = 1;
}

void FaultingPair() {
  const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto fault = [go] {
    WaitForSingleObject(go, INFINITE);
    WriteToNull();
  };
  std::thread first(fault), second(fault);
  SetEvent(go);
  first.join();
  second.join();
}

// Starts first on a second thread and returns once its record has begun.
void OnSecondThreadUntilRecorded(void (*first)()) {
  std::thread(first).detach();
  WIN32_FILE_ATTRIBUTE_DATA log{};
  for (int tries = 0; tries < 3000; ++tries) {
    if (GetFileAttributesExW(ExceptionState.logPath, GetFileExInfoStandard, &log) && log.nFileSizeLow > 0) break;
    Sleep(10);
  }
}

// A fault on a second thread, and the runtime's exit on this one while its report is under way.
void ExitDuringReport() {
  OnSecondThreadUntilRecorded(WriteToNull);
  std::exit(0);
}

// A thread that faults holding the heap locks while another one's report is under way: parked by
// the report gate, it never lets them go, and the report cannot allocate or load a library.
void HeapLockedDuringReport() {
  OnSecondThreadUntilRecorded(WriteToNull);
  HeapLock(GetProcessHeap());
  HeapLock(reinterpret_cast<HANDLE>(_get_heap_handle()));
  WriteToNull();
}

void AbortTwice() {
  OnSecondThreadUntilRecorded(std::abort);
  std::abort();
}

void EscapingBadAlloc() {
  std::thread([] {
    volatile size_t huge = SIZE_MAX / 2;
    char* volatile kept = new char[huge];  // kept: an allocation nothing uses may be left out
    delete[] kept;
  }).join();
}

void FaultUnderLoaderLock() {
  using TLock = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
  const auto lock = reinterpret_cast<TLock>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
  ULONG_PTR cookie = 0;
  if (!lock || lock(0, nullptr, &cookie) != 0) return;
  WriteToNull();
}

// What the environment asks around a dump file that is already there: held open, or removed
// between two reports.
void PlantedDumpSteps() {
  if (EnvNumber("VORSUM_PROBE_HOLD_DUMP", 0) && ExceptionState.dumpPath) {
    // Left open on purpose: the process ends with it.
    (void)CreateFileW(ExceptionState.dumpPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  }
}

void BetweenReports() {
  if (EnvNumber("VORSUM_PROBE_CLEAR_DUMP", 0) && ExceptionState.dumpPath) RemoveDirectoryW(ExceptionState.dumpPath);
}

}  // namespace

void RunPlatformMode(const char* mode) {
  if (!std::strcmp(mode, "pair")) FaultingPair();
  if (!std::strcmp(mode, "abort")) std::abort();
  if (!std::strcmp(mode, "terminate")) EscapingBadAlloc();
  if (!std::strcmp(mode, "runtime-invalid") && runtime_handler)
    runtime_handler(L"", L"", L"", 0, 0);
  if (!std::strcmp(mode, "loader-lock")) FaultUnderLoaderLock();
  if (!std::strcmp(mode, "exit")) ExitDuringReport();
  if (!std::strcmp(mode, "heap-lock")) HeapLockedDuringReport();
  if (!std::strcmp(mode, "abort-twice")) AbortTwice();
}

void PrepareReportSteps() {
  if (EnvNumber("VORSUM_PROBE_SHELL_CHECK", 0)) {
    (void)CoInitialize(nullptr);
    if (!WaitForShellWindows(30)) ExitProcess(1);
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &n, nullptr);
    char drained[64];
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), drained, sizeof drained, &n, nullptr) && n > 0) {
    }
    ExitProcess(0);
  }
  InitProcessOnce();
  TCrashReportHooks& hooks = CrashReportHooksForTest;
  refusals_left = EnvNumber("VORSUM_PROBE_REFUSE", 0);
  hold_ms = EnvNumber("VORSUM_PROBE_HOLD", 0);
  hooks.refuse_dump = Refuse;
  if (EnvNumber("VORSUM_PROBE_SIGNED", 0)) hooks.is_signed = Signed;
  if (std::getenv("VORSUM_PROBE_ANSWER")) hooks.notice_box = Box;
  if (std::strcmp(std::getenv("VORSUM_PROBE_REVEAL") ? std::getenv("VORSUM_PROBE_REVEAL") : "", "system"))
    hooks.open_folder = OpenFolder;
  if (const int ms = EnvNumber("VORSUM_PROBE_DEADLINE", 0))
    ReportDeadlines = TReportDeadlines{static_cast<DWORD>(ms), static_cast<DWORD>(ms), static_cast<DWORD>(ms)};
  installed_compress = CompressDumpFile;
  CompressDumpFile = Compress;
  installed_upload = UploadDumpFile;
  UploadDumpFile = Upload;
  if (const int n = EnvNumber("VORSUM_PROBE_GATHER", 0)) Gather(n);
  PlantedDumpSteps();
}

// A first report made by calling the filter as the system would, then a real fault: two reports
// in one process.
void ReportThenFault() {
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = reinterpret_cast<void*>(&ReportThenFault);
  EXCEPTION_POINTERS pointers{&record, &context};
  WriteCrashReport(&pointers);
  BetweenReports();
}

