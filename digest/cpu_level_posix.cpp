// The host's vector level on Linux: from the C library's record of the processor, made when the
// process started, so that no CPUID runs again (each one traps to the hypervisor on a virtual
// machine, at microseconds apiece). Its features count as active only where the system saves
// their registers, as the decision requires.
#include "digest/cpu_level.h"

#if defined(__i386__) || defined(__x86_64__)
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool  // the header is written in C, whose name for bool clang's C++ does not take
#endif
#include <sys/platform/x86.h>
#endif

int HostVectorLevel() {
#if defined(__i386__) || defined(__x86_64__)
  if (!CPU_FEATURE_ACTIVE(SSE2)) return 0;
  if (!CPU_FEATURE_ACTIVE(AVX2)) return 1;
  return CPU_FEATURE_ACTIVE(AVX512F) ? 3 : 2;
#else
  return VectorLevelFrom(HostCpuProbe());
#endif
}
