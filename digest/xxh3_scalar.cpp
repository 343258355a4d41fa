// The XXH3-128 streaming code built for general registers only.
#define XXH_VECTOR 0  // XXH_SCALAR
#define XXH_NAMESPACE vorsum_scalar_
#define VORSUM_XXH3_BUILD Xxh3BuildScalar
#include "digest/xxh3_build.inc"
