// Throughput of each algorithm through TMessageDigest next to the library called directly, and of
// each XXH3 build, over 1 MiB in memory.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <blake3.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <vector>

#include "digest/message_digest.h"
#include "digest/xxh_table.h"

namespace {

// The data is built on the first call and shared by every benchmark, so all figures are over the
// same 1048576 bytes. i * 131 alone would repeat every 256 bytes; i >> 9 shifts the pattern by one
// in each 512-byte block, so byte 0 is 0 and byte 512 is 1.
const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> buf = [] {
    std::vector<unsigned char> b(1 << 20);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    return b;
  }();
  return buf;
}

// Call after the timing loop, when iterations() counts the passes done: 1000 passes give
// 1048576000 bytes. The casts keep the product in 64 bits.
void Throughput(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Buffer().size()));
}

void ViaDigestObject(benchmark::State& state, HashType type) {
  // Built once outside the loop, so each pass times Reset, Update and Final but not construction.
  TMessageDigest md(type);
  uint8_t out[kMaxDigestSize];
  for (auto _ : state) {
    md.Reset();
    md.Update(Buffer().data(), Buffer().size());
    md.Final(out);
    benchmark::DoNotOptimize(out);
  }
  Throughput(state);
}

// Ctx is deduced from the three functions passed in, which must therefore belong to the same
// algorithm.
template <typename Ctx>
void DirectOpenSsl(benchmark::State& state, int (*init)(Ctx*), int (*update)(Ctx*, const void*, size_t),
                   int (*final)(unsigned char*, Ctx*)) {
  Ctx ctx;
  // Fits the longest digest registered here, the 64 bytes of SHA-512.
  unsigned char out[64];
  for (auto _ : state) {
    init(&ctx);
    update(&ctx, Buffer().data(), Buffer().size());
    final(out, &ctx);
    benchmark::DoNotOptimize(out);
  }
  Throughput(state);
}

void DirectXxh64(benchmark::State& state) {
  XXH64_state_t* s = XXH64_createState();
  for (auto _ : state) {
    XXH64_reset(s, 0);
    XXH64_update(s, Buffer().data(), Buffer().size());
    // The digest comes back by value; without this use the compiler could drop the work.
    benchmark::DoNotOptimize(XXH64_digest(s));
  }
  XXH64_freeState(s);
  Throughput(state);
}

void DirectBlake2b(benchmark::State& state) {
  // Fetched before the loop, so that the algorithm's lookup is not timed with the hashing.
  EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[64];
  for (auto _ : state) {
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, Buffer().data(), Buffer().size());
    EVP_DigestFinal_ex(ctx, out, nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  Throughput(state);
}

void DirectBlake3(benchmark::State& state) {
  blake3_hasher h;
  uint8_t out[BLAKE3_OUT_LEN];
  for (auto _ : state) {
    // Each pass starts a new hash; otherwise the input would keep adding up across passes.
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, Buffer().data(), Buffer().size());
    blake3_hasher_finalize(&h, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  Throughput(state);
}

void Xxh3Build_(benchmark::State& state, int level) {
  // Must come before the build is used: instructions the processor lacks would end the whole
  // process, while a skip lets the other benchmarks run.
  if (level > CpuVectorLevel()) {
    state.SkipWithError("this processor cannot run the build");
    return;
  }
  const Xxh3Build* b = Xxh3BuildFor(level);
  // The state is created and freed through the table, whichever build works on it in between.
  XXH3_state_t* s = Xxh3Table().create();
  for (auto _ : state) {
    b->reset(s);
    b->update(s, Buffer().data(), Buffer().size());
    benchmark::DoNotOptimize(b->digest(s));
  }
  Xxh3Table().free(s);
  Throughput(state);
}

}  // namespace

// The captured arguments follow state in the call, and the second one becomes the name's suffix,
// as in ViaDigestObject/md5.
BENCHMARK_CAPTURE(ViaDigestObject, md5, HashType::MD5);
BENCHMARK_CAPTURE(DirectOpenSsl, md5, MD5_Init, MD5_Update, MD5_Final);
BENCHMARK_CAPTURE(ViaDigestObject, sha1, HashType::SHA1);
BENCHMARK_CAPTURE(DirectOpenSsl, sha1, SHA1_Init, SHA1_Update, SHA1_Final);
BENCHMARK_CAPTURE(ViaDigestObject, sha256, HashType::SHA256);
BENCHMARK_CAPTURE(DirectOpenSsl, sha256, SHA256_Init, SHA256_Update, SHA256_Final);
BENCHMARK_CAPTURE(ViaDigestObject, sha512, HashType::SHA512);
BENCHMARK_CAPTURE(DirectOpenSsl, sha512, SHA512_Init, SHA512_Update, SHA512_Final);
BENCHMARK_CAPTURE(ViaDigestObject, blake2b, HashType::BLAKE2B);
BENCHMARK(DirectBlake2b);
BENCHMARK_CAPTURE(ViaDigestObject, blake3, HashType::BLAKE3);
BENCHMARK(DirectBlake3);
BENCHMARK_CAPTURE(ViaDigestObject, xxh64, HashType::XXHASH);
BENCHMARK(DirectXxh64);
BENCHMARK_CAPTURE(ViaDigestObject, xxh3, HashType::XXH3);
// One entry for each level; those above the processor's are reported as skipped with an error.
BENCHMARK_CAPTURE(Xxh3Build_, scalar, kVectorScalar);
BENCHMARK_CAPTURE(Xxh3Build_, sse2, kVectorSse2);
BENCHMARK_CAPTURE(Xxh3Build_, avx2, kVectorAvx2);
BENCHMARK_CAPTURE(Xxh3Build_, avx512, kVectorAvx512);
