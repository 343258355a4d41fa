// What each platform's trace unit supplies to the portable one.
#pragma once

#include <cstdint>

namespace trace_platform {

// The calling thread's id as the system's tools show it.
uint32_t ThreadId();

// Hands a finished line of len characters to the platform's sinks, each in one call.
void Emit(const char* line, int len);

}  // namespace trace_platform
