// Entry point on Linux: arguments are the bytes the system gives, UTF-8 by convention.
#include "app/driver.h"
#include "crash/crash_handler.h"
#include "support/startup.h"

int main(int argc, char** argv) {
  InitProcessOnce();
  // The fatal-signal handlers are in place before the command line is read. Returning from main
  // waits for a crash report that another thread is writing: that report ends the process.
  char title[64];
  BoundedFormatSys(title, 64, "Vorsum ver%s%s", kVersionText, "");
  InstallExceptionHandler(title);
  return ToolMain(argc, argv);
}
