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
//   VORSUM_PROBE_ANSWER=A   the notice box answers A at once ("box A"); unset: the system's box
//   VORSUM_PROBE_REVEAL=real  the shell really opens the folder (once it can: see
//                           WaitForShellWindows); otherwise only noted
//   VORSUM_PROBE_SHELL_CHECK=1  the probe only says whether the shell offers its list of windows
//                           within 3 seconds (exit code 0) or not (1)
// The compression ("compress 0|1") and upload ("upload SIZE", bytes copied to probe_upload.bin)
// are always noted, then handed to what the set-up installed; without a compressor a plain zlib
// pass stands in for it.
#include <windows.h>
#include <shlobj.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crash/crash_handler.h"
#include "crash/crash_report_win.h"
#include "crash/report_upload.h"
#include "crash/exception_filter_win.h"
#include "support/text.h"

void InvalidParameterFault() { CallInvalidParameterHandler(); }

namespace {

int refusals_left = 0;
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

bool Refuse(HANDLE file, DWORD type) {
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

int Box(const wchar_t*, const wchar_t*) {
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
  HRESULT hr = S_OK;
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

void PrepareReportSteps() {
  if (EnvNumber("VORSUM_PROBE_SHELL_CHECK", 0)) {
    (void)CoInitialize(nullptr);
    ExitProcess(WaitForShellWindows(30) ? 0 : 1);
  }
  TCrashReportHooks& hooks = CrashReportHooksForTest;
  refusals_left = EnvNumber("VORSUM_PROBE_REFUSE", 0);
  hooks.refuse_dump = Refuse;
  if (EnvNumber("VORSUM_PROBE_SIGNED", 0)) hooks.is_signed = Signed;
  if (std::getenv("VORSUM_PROBE_ANSWER")) hooks.notice_box = Box;
  hooks.open_folder = OpenFolder;
  installed_compress = CompressDumpFile;
  CompressDumpFile = Compress;
  installed_upload = UploadDumpFile;
  UploadDumpFile = Upload;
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
  ExceptionFilter(&pointers);
  BetweenReports();
}
