// The crash probe's runtime-check failure on Linux: what a failed check of the C library does.
#include <cstdlib>

void InvalidParameterFault() { std::abort(); }
