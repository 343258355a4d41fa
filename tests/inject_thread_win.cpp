// Crashes a running tool on a thread of someone else's making, at the moment its last work comes
// in, and prints the tool's whole exit code in hex (a parent on the Linux side of Wine sees only
// its low byte).
//   inject_thread unmapped|break TOOL FILE...
// runs TOOL --files-from=- and hands it the first FILE; once the tool has printed that file's line,
// a thread is started in it at an unmapped address (unmapped) or at DebugBreak (break). As soon as
// that thread's record has begun in the crash log, the other FILEs follow and the list ends, so
// that the tool's main thread finishes while the report is being written.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "child_exit_win.h"

namespace {

bool WriteLine(HANDLE pipe, const wchar_t* name) {
  char line[1024];
  const int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, line, sizeof line - 1, nullptr, nullptr);
  if (n <= 0) return false;
  line[n - 1] = '\n';
  DWORD written = 0;
  return WriteFile(pipe, line, static_cast<DWORD>(n), &written, nullptr) && written == static_cast<DWORD>(n);
}

// Reads the tool's output until it has ended one line.
void ReadOneLine(HANDLE pipe) {
  char c = 0;
  DWORD got = 0;
  while (ReadFile(pipe, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
  }
}

// The crash log's size, -1 while there is none.
long long LogSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

LPTHREAD_START_ROUTINE StartAddress(const wchar_t* mode) {
  if (!std::wcscmp(mode, L"unmapped")) return reinterpret_cast<LPTHREAD_START_ROUTINE>(uintptr_t{0x100});
  if (!std::wcscmp(mode, L"break"))
    // The system's libraries lie at the same address in every process of a session.
    return reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "DebugBreak")));
  return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const LPTHREAD_START_ROUTINE start = StartAddress(argv[1]);
  wchar_t temp[MAX_PATH + 1];
  const DWORD temp_units = GetTempPathW(MAX_PATH, temp);
  if (!start || temp_units == 0 || temp_units >= MAX_PATH) return 2;
  const std::wstring log = std::wstring(temp) + L"vorsum_exception.log";

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE list_read, list_write, out_read, out_write;
  if (!CreatePipe(&list_read, &list_write, &inherit, 0) || !CreatePipe(&out_read, &out_write, &inherit, 0))
    return 3;
  SetHandleInformation(list_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = list_read;
  si.hStdOutput = out_write;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring command = L"\"" + std::wstring(argv[2]) + L"\" --files-from=-";
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 3;
  CloseHandle(list_read);
  CloseHandle(out_write);

  WriteLine(list_write, argv[3]);
  ReadOneLine(out_read);  // the tool runs, its crash handler in place
  const long long before = LogSize(log);
  const HANDLE thread = CreateRemoteThread(pi.hProcess, nullptr, 0, start, nullptr, 0, nullptr);
  if (!thread) std::fprintf(stderr, "no thread started: error %lu\n", GetLastError());
  for (int tries = 0; thread && LogSize(log) <= before && tries < 3000; ++tries) Sleep(10);
  if (thread) CloseHandle(thread);
  for (int k = 4; k < argc; ++k) WriteLine(list_write, argv[k]);
  CloseHandle(list_write);
  char sink[4096];
  DWORD got = 0;
  while (ReadFile(out_read, sink, sizeof sink, &got, nullptr) && got > 0) {
  }
  CloseHandle(out_read);

  return PrintChildExitCode(pi);
}
