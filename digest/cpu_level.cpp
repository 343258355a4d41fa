// Vector-level decision and the host processor's CPUID/XGETBV probe.
#include "digest/cpu_level.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

int VectorLevelFrom(CpuProbe& probe) {
  const uint32_t max_leaf = probe.Cpuid(0, 0).eax;
  if (max_leaf == 0) return 0;
  const CpuidResult leaf1 = probe.Cpuid(1, 0);
  if (!(leaf1.edx & (1u << 26))) return 0;  // SSE2
  if (max_leaf < 7) return 1;
  // XGETBV faults unless the system has enabled it, so XSAVE and OSXSAVE gate it.
  if ((leaf1.ecx & 0x0C000000u) != 0x0C000000u) return 1;
  const uint32_t ebx7 = probe.Cpuid(7, 0).ebx;
  const uint32_t xcr0 = probe.Xcr0();
  if (!(ebx7 & (1u << 5))) return 1;     // AVX2
  if ((xcr0 & 0x6u) != 0x6u) return 1;   // SSE and AVX state saved by the system
  if (!(ebx7 & (1u << 16))) return 2;    // AVX512F
  if ((xcr0 & 0xE6u) != 0xE6u) return 2; // opmask and both halves of the ZMM file saved
  return 3;
}

namespace {

class HostProbe final : public CpuProbe {
 public:
  CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) override {
    CpuidResult r{0, 0, 0, 0};
#if defined(__i386__) || defined(__x86_64__)
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
  }
  uint32_t Xcr0() override {
#if defined(__i386__) || defined(__x86_64__)
    uint32_t lo = 0, hi = 0;
    // Encoded by hand so that no unit needs to be compiled for XSAVE.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    return lo;
#else
    return 0;
#endif
  }
};

}  // namespace

CpuProbe& HostCpuProbe() {
  static HostProbe probe;
  return probe;
}
