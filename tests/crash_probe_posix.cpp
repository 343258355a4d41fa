// The crash probe on Linux: what a failed check of the C library does; the report has no steps
// to steer here.
#include <cstdlib>

void InvalidParameterFault() { std::abort(); }

void PrepareReportSteps() {}

void ReportThenFault() {}

void RunPlatformMode(const char*) {}
