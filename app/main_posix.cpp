// Entry point on Linux: arguments are the bytes the system gives, UTF-8 by convention.
#include <clocale>

#include "app/driver.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  return ToolMain(argc, argv);
}
