// The XXH3-128 streaming code built for AVX-512F, 512-bit vectors.
#define XXH_VECTOR 3  // XXH_AVX512
#define XXH_NAMESPACE vorsum_avx512_
#define VORSUM_XXH3_BUILD Xxh3BuildAvx512
#include "digest/xxh3_build.inc"
