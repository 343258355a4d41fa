// The Windows exception filter that writes the crash report, the wait that keeps the process from
// ending while a report is written, and the runtime's invalid-parameter handler as the runtime
// would call it (for tests: Wine's runtime never calls it itself).
#pragma once

#include <windows.h>

// The system's unhandled-exception filter. The first thread to enter writes the report and ends
// the process with its exception code; a thread entering while that report is written waits for
// good, and one faulting inside its own report ends the process at once.
LONG WINAPI ExceptionFilter(EXCEPTION_POINTERS* pointers);

// The report itself (record, dump, and the first time in the process the notice stage); it
// returns, so that a caller other than the filter goes on afterwards.
void WriteCrashReport(EXCEPTION_POINTERS* pointers);

// Waits for good while another thread writes a report (that report ends the process); returns at
// once otherwise. The tool's exit paths call it.
void WaitForCrashReport();

void CallInvalidParameterHandler();

// The platform's trust verification of one file: true only for a valid signature.
bool VerifyFileTrust(const wchar_t* path);
// Stands in for VerifyFileTrust in the check set-up starts, when set before the set-up (tests).
extern bool (*verify_file_trust_for_test)(const wchar_t* path);

// Where the set-up looks up the runtime's own _set_invalid_parameter_handler; null means the
// runtime library the program runs with. Tests put a stand-in here.
extern void* (*runtime_function_for_test)(const char* name);
