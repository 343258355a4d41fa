// The XXH3-128 streaming code built for AVX2, 256-bit vectors.
#define XXH_VECTOR 2  // XXH_AVX2
#define XXH_NAMESPACE vorsum_avx2_
#define VORSUM_XXH3_BUILD Xxh3BuildAvx2
#include "digest/xxh3_build.inc"
