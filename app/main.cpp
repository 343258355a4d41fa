// Entry point of the vorsum tool.
#include <cstdio>

#include "support/globals.h"

int main() {
  std::fprintf(stderr, "vorsum 5.3.0 (built %s)\n", BuildDateTime);
  return 0;
}
