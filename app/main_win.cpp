// Entry point on Windows: start-up first, then wide standard streams and the command line split
// the system's way.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "app/driver.h"
#include "crash/crash_handler.h"
#include "crash/exception_filter_win.h"
#include "support/startup.h"

int main() {
  InitProcessOnce();  // before any lazily bound library is called (CommandLineToArgvW is one)
  wchar_t title[64];
  BoundedFormatSys(title, 64, L"Vorsum ver%s%s", Utf8ToSysTemp(kVersionText), L"");
  InstallExceptionHandler(title);
  _setmode(_fileno(stdout), _O_U16TEXT);
  _setmode(_fileno(stderr), _O_U16TEXT);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return -1;
  const int code = ToolMain(argc, argv);
  LocalFree(argv);
  // A crash on another thread (a worker, or one that something else started in this process)
  // may be writing its report: that report ends the process, with the crash's code.
  WaitForCrashReport();
  return code;
}
