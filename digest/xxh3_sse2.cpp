// The XXH3-128 streaming code built for SSE2, 128-bit vectors.
#define XXH_VECTOR 1  // XXH_SSE2
#define XXH_NAMESPACE vorsum_sse2_
#define VORSUM_XXH3_BUILD Xxh3BuildSse2
#include "digest/xxh3_build.inc"
