// The crash probe's runtime-check failure on Windows: the handler called as the runtime calls it.
#include "crash/exception_filter_win.h"

void InvalidParameterFault() { CallInvalidParameterHandler(); }
