// Test helper: runs the one-time start-up set-up in a process of its own, where nothing ran it or
// touched the library search order before, and reports on standard output what it changed.
// A file named vorsum_planted.dll beside the probe stands for a library planted there.
#include <windows.h>
#include <objbase.h>

#include <cstdio>

#include "support/startup.h"

namespace {

// Whether a library of that bare name can be found by the search order in force. It is let go
// at once, and must be gone afterwards: a library still loaded is found by its name alone.
int Finds(const wchar_t* name) {
  const HMODULE m = LoadLibraryW(name);
  if (!m) return 0;
  FreeLibrary(m);
  return GetModuleHandleW(name) ? 2 : 1;
}

}  // namespace

int main() {
  const int initialized_before = IsProcessInitialized();
  const int planted_before = Finds(L"vorsum_planted.dll");
  InitProcessOnce();
  InitProcessOnce();
  const int planted_after = Finds(L"vorsum_planted.dll");
  const int system_after = Finds(L"msimg32.dll") != 0;
  // COM counts its initialisations per thread: had the set-up body run twice, one uninitialise
  // would leave it initialised, and the next initialise would say so with S_FALSE.
  CoUninitialize();
  const int com_once = CoInitialize(nullptr) == S_OK;
  const int preloaded = GetModuleHandleW(L"urlmon.dll") != nullptr || GetModuleHandleW(L"sspicli.dll") != nullptr;
  std::printf("initialized_before=%d planted_before=%d initialized=%d planted_after=%d system_after=%d "
              "com_once=%d preloaded=%d\n",
              initialized_before, planted_before, static_cast<int>(IsProcessInitialized()), planted_after,
              system_after, com_once, preloaded);
  return 0;
}
