// The vector-level decision from CPUID and XGETBV results, kept apart from running the instructions.
#pragma once

#include <cstdint>

struct CpuidResult {
  uint32_t eax, ebx, ecx, edx;
};

// Answers the two instructions the decision needs; a test supplies any processor it likes.
class CpuProbe {
 public:
  virtual ~CpuProbe() = default;
  virtual CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) = 0;
  // Low 32 bits of XCR0. Only called once the system has declared XGETBV usable (OSXSAVE).
  virtual uint32_t Xcr0() = 0;
};

// Level 0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512F, from what the probe reports.
int VectorLevelFrom(CpuProbe& probe);

// The probe of the processor this runs on (on other architectures it reports nothing, level 0).
CpuProbe& HostCpuProbe();

// The level of the processor and system this runs on, the same decision as VectorLevelFrom's,
// taken from the system's own record where it keeps one.
int HostVectorLevel();
