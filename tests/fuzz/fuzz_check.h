// What the fuzz targets share: a check that stops the run with the broken condition, which libFuzzer
// then reports with the input that broke it, and the algorithms.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "digest/message_digest.h"

const HashType kTypes[] = {HashType::MD5,    HashType::SHA1, HashType::SHA256,  HashType::SHA512,
                           HashType::XXHASH, HashType::XXH3, HashType::BLAKE2B, HashType::BLAKE3};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

#define FUZZ_CHECK(cond)                                                                 \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);    \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)
