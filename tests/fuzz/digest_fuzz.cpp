// Fuzz target: the digest object fed the input in pieces of any size, with any algorithm before it
// on the same object, equals the libraries called once on the whole input; so does every XXH3 build
// this processor can run.
#include <blake3.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "digest/message_digest.h"
#include "digest/xxh_table.h"
#include "fuzz_check.h"

namespace {

void BigEndian(uint64_t v, uint8_t* out) {
  for (int k = 7; k >= 0; --k, v >>= 8) out[k] = static_cast<uint8_t>(v);
}

// The whole input through the library once.
std::vector<uint8_t> OneShot(HashType type, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(static_cast<size_t>(DigestSize(type)));
  const EVP_MD* md = type == HashType::MD5      ? EVP_md5()
                     : type == HashType::SHA1   ? EVP_sha1()
                     : type == HashType::SHA256 ? EVP_sha256()
                     : type == HashType::SHA512 ? EVP_sha512()
                     : type == HashType::BLAKE2B ? EVP_blake2b512()
                                                : nullptr;
  if (md) {
    unsigned int n = 0;
    FUZZ_CHECK(EVP_Digest(in.data(), in.size(), out.data(), &n, md, nullptr) == 1 && n == out.size());
  } else if (type == HashType::BLAKE3) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, in.data(), in.size());
    blake3_hasher_finalize(&h, out.data(), out.size());
  } else if (type == HashType::XXHASH) {
    BigEndian(XXH64(in.data(), in.size(), 0), out.data());
  } else {
    const XXH128_hash_t h = XXH3_128bits(in.data(), in.size());
    BigEndian(h.high64, out.data());
    BigEndian(h.low64, out.data() + 8);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const HashType before = kTypes[in.ConsumeIntegralInRange<size_t>(0, kTypeCount - 1)];
  const uint32_t piece_seed = in.ConsumeIntegral<uint32_t>();
  const std::vector<uint8_t> message = in.ConsumeRemainingBytes<uint8_t>();

  // Pieces of any size, the same for every algorithm: lengths from a small generator on the seed.
  std::vector<size_t> pieces;
  uint32_t x = piece_seed | 1;
  for (size_t at = 0; at < message.size();) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    const size_t n = std::min<size_t>(message.size() - at, x % 4 == 0 ? x % 1024 : x % 17);
    pieces.push_back(n);
    at += n;
  }

  TMessageDigest d(before);
  const uint8_t junk[3] = {1, 2, 3};
  FUZZ_CHECK(d.Update(junk, sizeof junk));  // left over from another file, and another algorithm
  for (HashType type : kTypes) {
    FUZZ_CHECK(d.Init(type) && d.type() == type);
    size_t at = 0;
    for (size_t n : pieces) {
      FUZZ_CHECK(d.Update(message.data() + at, n));
      at += n;
    }
    uint8_t got[kMaxDigestSize];
    std::memset(got, 0xA5, sizeof got);
    FUZZ_CHECK(d.Final(got));
    const std::vector<uint8_t> want = OneShot(type, message);
    FUZZ_CHECK(std::memcmp(got, want.data(), want.size()) == 0);
    // Reset starts the same message again from nothing.
    FUZZ_CHECK(d.Reset());
    FUZZ_CHECK(d.Update(message.data(), message.size()) && d.Final(got));
    FUZZ_CHECK(std::memcmp(got, want.data(), want.size()) == 0);
  }

  // Each XXH3 build up to the processor's level, through the same streaming state.
  const std::vector<uint8_t> want = OneShot(HashType::XXH3, message);
  for (int level = kVectorScalar; level <= CpuVectorLevel(); ++level) {
    const Xxh3Build* b = Xxh3BuildFor(level);
    XXH3_state_t* state = XXH3_createState();
    FUZZ_CHECK(b->reset(state) == XXH_OK);
    size_t at = 0;
    for (size_t n : pieces) {
      FUZZ_CHECK(b->update(state, message.data() + at, n) == XXH_OK);
      at += n;
    }
    uint8_t got[16];
    const XXH128_hash_t h = b->digest(state);
    XXH3_freeState(state);
    BigEndian(h.high64, got);
    BigEndian(h.low64, got + 8);
    FUZZ_CHECK(std::memcmp(got, want.data(), 16) == 0);
  }
  return 0;
}
