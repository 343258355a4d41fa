// The host's vector level on Windows: from CPUID and XGETBV, run once.
#include "digest/cpu_level.h"

int HostVectorLevel() { return VectorLevelFrom(HostCpuProbe()); }
