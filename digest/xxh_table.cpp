// The XXH3 and XXH64 entry tables; XXH64 and the shared XXH3 state functions are built here once,
// for the baseline processor.
#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY
#endif
#define XXH_IMPLEMENTATION
// Must precede the include: otherwise xxhash.h picks the vector width from the compiler's target
// settings.
#define XXH_VECTOR 0
#include <xxhash.h>

#include "digest/cpu_level.h"
#include "digest/xxh_table.h"

extern const Xxh3Build Xxh3BuildScalar;
#if VORSUM_XXH3_SSE2
extern const Xxh3Build Xxh3BuildSse2;
#endif
#if VORSUM_XXH3_AVX2
extern const Xxh3Build Xxh3BuildAvx2;
#endif
#if VORSUM_XXH3_AVX512
extern const Xxh3Build Xxh3BuildAvx512;
#endif

int CpuVectorLevel() {
  static const int level = HostVectorLevel();
  return level;
}

// Enters at the level's case and falls through those not compiled in: level 3 with only SSE2 and
// scalar built returns Xxh3BuildSse2. A value outside 0 to 3 gets the scalar build.
const Xxh3Build* Xxh3BuildFor(int level) {
  switch (level) {
    case kVectorAvx512:
#if VORSUM_XXH3_AVX512
      return &Xxh3BuildAvx512;
#endif
      [[fallthrough]];
    case kVectorAvx2:
#if VORSUM_XXH3_AVX2
      return &Xxh3BuildAvx2;
#endif
      [[fallthrough]];
    case kVectorSse2:
#if VORSUM_XXH3_SSE2
      return &Xxh3BuildSse2;
#endif
      [[fallthrough]];
    default:
      return &Xxh3BuildScalar;
  }
}

namespace {

Xxh3FuncTable& Xxh3Entries() {
  static Xxh3FuncTable table = [] {
    const Xxh3Build* build = Xxh3BuildFor(CpuVectorLevel());
    // Only reset, update and digest vary by processor. Creating and freeing stay a pair from this
    // unit, which works because the state layout is the same in every build.
    return Xxh3FuncTable{XXH3_createState, build->reset, build->update, build->digest, XXH3_freeState};
  }();
  return table;
}

Xxh64FuncTable& Xxh64Entries() {
  static Xxh64FuncTable table{XXH64_createState, XXH64_reset, XXH64_update, XXH64_digest,
                              XXH64_freeState};
  return table;
}

}  // namespace

const Xxh3FuncTable& Xxh3Table() { return Xxh3Entries(); }
const Xxh64FuncTable& Xxh64Table() { return Xxh64Entries(); }
// Returns the very object Xxh3Table reads, so a replaced entry takes effect at the next call, even
// for digests already under way.
Xxh3FuncTable& Xxh3TableForTest() { return Xxh3Entries(); }
Xxh64FuncTable& Xxh64TableForTest() { return Xxh64Entries(); }
