// Windows start-up: the process lock, the library search order (hardened, or the usual planting
// targets pre-loaded from the system directory), the thread locale, COM and common controls.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>

#include "support/path.h"
#include "support/startup.h"
#include "support/startup_platform.h"
#include "support/startup_win.h"
#include "support/trace.h"

struct TSupportLock {
  CRITICAL_SECTION cs;
};

const wchar_t* system_dir_for_test = nullptr;
HMODULE (*load_library_for_test)(const wchar_t* path) = nullptr;

namespace {

TSupportLock support_lock;
LCID saved_lcid = 0;
DWORD com_thread = 0;

// An optional kernel32 export, or null. The detour through a plain function pointer type is the
// conversion the compiler accepts between unrelated function types.
template <typename Fn>
Fn Kernel32Function(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32"), name)));
}

}  // namespace

TSupportLock* SupportLock() { return &support_lock; }
void EnterSupportLock(TSupportLock* lock) { EnterCriticalSection(&lock->cs); }
void LeaveSupportLock(TSupportLock* lock) { LeaveCriticalSection(&lock->cs); }

namespace startup_platform {

void CreateSupportLock() {
  InitializeCriticalSection(&support_lock.cs);
  std::atexit([] { DeleteCriticalSection(&support_lock.cs); });
}

void SetUpProcess() {
  if (!TSetDefaultDllDirectories()) PreloadSystemDlls();
  InitThreadLocale();
  // The first calls into lazily bound libraries: ole32 and comctl32 (and every one after them)
  // load under the order set above. Failures change nothing the tool relies on.
  if (SUCCEEDED(CoInitialize(nullptr))) com_thread = GetCurrentThreadId();
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = 0;
  (void)InitCommonControlsEx(&controls);
}

}  // namespace startup_platform

DWORD ComStartupThread() { return com_thread; }

bool TSetDefaultDllDirectories() {
  using Fn = BOOL(WINAPI*)(DWORD);
  static const Fn set_default_dirs = Kernel32Function<Fn>("SetDefaultDllDirectories");
  return set_default_dirs && set_default_dirs(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void PreloadSystemDlls() {
  static const wchar_t* const kNames[] = {L"iertutil.dll", L"cryptbase.dll", L"urlmon.dll",
                                          L"cscapi.dll", L"SspiCli.dll"};
  for (const wchar_t* name : kNames) (void)TLoadSystemDll(name);
}

HMODULE TLoadSystemDll(const wchar_t* name) {
  const wchar_t* dir = GetSystemDir();
  if (!dir || !*dir) return nullptr;
  wchar_t path[MAX_PATH];
  // A path that does not fit is no system library (the names loaded here are short).
  if (TextLength(dir) + 1 + TextLength(name) >= MAX_PATH) return nullptr;
  JoinPath(path, dir, name);  // adds the backslash only when dir does not end in one
  return TLoadLibraryW(path);
}

const wchar_t* GetSystemDir() {
  if (system_dir_for_test) return system_dir_for_test;
  // Kept for the life of the process: exit handlers may still load libraries.
  static const wchar_t* const dir = [] {
    wchar_t buf[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) buf[0] = 0;
    return DupPath(buf).release();
  }();
  return dir;
}

HMODULE TLoadLibraryW(const wchar_t* path) {
  const HMODULE module = load_library_for_test ? load_library_for_test(path) : LoadLibraryW(path);
  if (!module) DebugTrace("TLoadLibraryW err=%d\n", static_cast<int>(GetLastError()));
  return module;
}

void InitThreadLocale() {
  saved_lcid = GetUserDefaultLCID();
  ApplyThreadLocale();
}

void ApplyThreadLocale() {
  using Fn = LANGID(WINAPI*)(LANGID);
  static const Fn set_ui_language = Kernel32Function<Fn>("SetThreadUILanguage");
  if (set_ui_language) (void)set_ui_language(LANGIDFROMLCID(saved_lcid));
  (void)SetThreadLocale(saved_lcid);
}
