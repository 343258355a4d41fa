// Windows start-up pieces: library search hardening, loading of system libraries by full path,
// the thread locale, and the seams the tests put in place of the system's loader and directory.
#pragma once

#include <windows.h>

// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), looked up once in kernel32; false when
// the system lacks it (before Windows 8 without its update) or the call fails.
bool TSetDefaultDllDirectories();

// Without a hardened search order: loads the libraries most often planted beside programs from
// the system directory, in a fixed order, whatever the outcome of each. They are never freed.
void PreloadSystemDlls();

// Loads the named library from the system directory by its full path; null when that directory
// is unknown or the load fails.
HMODULE TLoadSystemDll(const wchar_t* name);

// The system directory as the system gives it, read once; empty when it could not be read.
const wchar_t* GetSystemDir();

// LoadLibraryW that leaves a trace line with the error code when the load fails.
HMODULE TLoadLibraryW(const wchar_t* path);

// Remembers the user's default locale and applies it to the calling thread.
void InitThreadLocale();
// Applies the remembered locale (and its UI language, where the system can) to the calling thread.
void ApplyThreadLocale();

// The thread on which start-up initialised COM; 0 before it did, or when that failed.
DWORD ComStartupThread();

// Test seams. When set, GetSystemDir gives this text and TLoadLibraryW calls this function in
// place of LoadLibraryW.
extern const wchar_t* system_dir_for_test;
extern HMODULE (*load_library_for_test)(const wchar_t* path);
