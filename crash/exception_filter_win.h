// The Windows exception filter that writes the crash record, and the runtime's invalid-parameter
// handler as the runtime would call it (for tests: Wine's runtime never calls it itself).
#pragma once

#include <windows.h>

LONG WINAPI ExceptionFilter(EXCEPTION_POINTERS* pointers);

void CallInvalidParameterHandler();

// The platform's trust verification of one file: true only for a valid signature.
bool VerifyFileTrust(const wchar_t* path);
