// BLAKE2b-512 as RFC 7693 defines it. Kept here rather than reached through libcrypto's EVP
// interface: fetching an algorithm there links the library's whole default provider, which made
// the executable, which every start digests, seven times as large.
#include "digest/blake2b.h"

#include <cstring>
#include <utility>

namespace {

constexpr uint64_t kIv[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                             0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                             0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Little-endian on every processor: one load where that is the processor's order.
inline uint64_t Load64(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
#else
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | p[k];
  return v;
#endif
}

// The mixing function on four words of the state, named one by one: given the state and indices
// into it, the compiler kept fewer of its words in registers (0.6 of this speed).
inline void G(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d, uint64_t x, uint64_t y) {
  a = a + b + x;
  d = Rotr(d ^ a, 32);
  c = c + d;
  b = Rotr(b ^ c, 24);
  a = a + b + y;
  d = Rotr(d ^ a, 16);
  c = c + d;
  b = Rotr(b ^ c, 63);
}

// One round, its message words chosen at compile time: with every index a constant the compiler
// keeps the state in registers, where a loop over the table would load through it.
template <size_t R>
inline void Round(uint64_t* v, const uint64_t* m) {
  constexpr const uint8_t* r = kSigma[R];
  G(v[0], v[4], v[8], v[12], m[r[0]], m[r[1]]);
  G(v[1], v[5], v[9], v[13], m[r[2]], m[r[3]]);
  G(v[2], v[6], v[10], v[14], m[r[4]], m[r[5]]);
  G(v[3], v[7], v[11], v[15], m[r[6]], m[r[7]]);
  G(v[0], v[5], v[10], v[15], m[r[8]], m[r[9]]);
  G(v[1], v[6], v[11], v[12], m[r[10]], m[r[11]]);
  G(v[2], v[7], v[8], v[13], m[r[12]], m[r[13]]);
  G(v[3], v[4], v[9], v[14], m[r[14]], m[r[15]]);
}

template <size_t... R>
inline void Rounds(uint64_t* v, const uint64_t* m, std::index_sequence<R...>) {
  (Round<R>(v, m), ...);
}

// Counts len more bytes into the state's 128-bit counter.
void Count(Blake2bState* s, size_t len) {
  s->t[0] += len;
  if (s->t[0] < len) ++s->t[1];
}

void Compress(Blake2bState* s, const uint8_t* block, bool last) {
  uint64_t m[16], v[16];
  for (int k = 0; k < 16; ++k) m[k] = Load64(block + 8 * k);
  for (int k = 0; k < 8; ++k) {
    v[k] = s->h[k];
    v[k + 8] = kIv[k];
  }
  v[12] ^= s->t[0];
  v[13] ^= s->t[1];
  if (last) v[14] = ~v[14];
  Rounds(v, m, std::make_index_sequence<12>());
  for (int k = 0; k < 8; ++k) s->h[k] ^= v[k] ^ v[k + 8];
}

}  // namespace

void Blake2bInit(Blake2bState* s) {
  std::memcpy(s->h, kIv, sizeof s->h);
  s->h[0] ^= 0x01010000ULL ^ kBlake2bOut;  // fanout and depth 1, no key, 64 bytes out
  s->t[0] = s->t[1] = 0;
  s->buffered = 0;
}

void Blake2bUpdate(Blake2bState* s, const void* data, size_t len) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  if (len == 0) return;
  // A full buffer is compressed only once more input shows it is not the last block.
  if (s->buffered + len > kBlake2bBlock) {
    const size_t fill = kBlake2bBlock - s->buffered;
    std::memcpy(s->buf + s->buffered, in, fill);
    Count(s, kBlake2bBlock);
    Compress(s, s->buf, false);
    s->buffered = 0;
    in += fill;
    len -= fill;
    while (len > kBlake2bBlock) {  // straight from the input, the last block kept back
      Count(s, kBlake2bBlock);
      Compress(s, in, false);
      in += kBlake2bBlock;
      len -= kBlake2bBlock;
    }
  }
  std::memcpy(s->buf + s->buffered, in, len);
  s->buffered += len;
}

void Blake2bFinal(Blake2bState* s, uint8_t* out) {
  Count(s, s->buffered);
  std::memset(s->buf + s->buffered, 0, kBlake2bBlock - s->buffered);
  Compress(s, s->buf, true);
  for (size_t k = 0; k < kBlake2bOut; ++k) out[k] = static_cast<uint8_t>(s->h[k / 8] >> (8 * (k % 8)));
}
