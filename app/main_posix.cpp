// Entry point on Linux: arguments are the bytes the system gives, UTF-8 by convention.
#include "app/driver.h"
#include "support/startup.h"

int main(int argc, char** argv) {
  InitProcessOnce();
  return ToolMain(argc, argv);
}
