// One message digest over data fed in pieces, with the algorithm chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/text.h"

// Digest algorithm id. Scoped, since the crypto library declares functions named like the
// enumerators; any other 32-bit value can be held and counts as no type.
enum class HashType : int32_t {
  NONE = 0,
  SHA1 = 1,
  MD5 = 2,
  SHA256 = 3,
  XXHASH = 4,  // XXH64, seed 0
  XXH3 = 5,    // XXH3-128, seed 0, default secret
  SHA512 = 6,
  BLAKE2B = 7,  // BLAKE2b-512, unkeyed
  BLAKE3 = 8,   // BLAKE3, unkeyed, 256 bits of output
};

// The largest digest (SHA-512, BLAKE2b-512); an output buffer of this size serves every type.
constexpr int kMaxDigestSize = 64;

// Digest size in bytes; 0 for NONE and for values that are no type.
int DigestSize(HashType type);
// Lower-case display name; "none" for NONE and for values that are no type.
const SysChar* HashTypeName(HashType type);

class TMessageDigest {
 public:
  explicit TMessageDigest(HashType type = HashType::NONE);
  ~TMessageDigest();
  TMessageDigest(const TMessageDigest&) = delete;
  TMessageDigest& operator=(const TMessageDigest&) = delete;

  // Selects the algorithm and (re)initialises its context; a context of another type is freed first.
  bool Init(HashType type);
  // Prepares for a new message; costs nothing when nothing was fed or finalised since Init.
  bool Reset();
  bool Update(const void* data, size_t len);
  // Writes DigestSize(type()) bytes; only once per message, a second call leaves out untouched.
  bool Final(uint8_t* out);
  void Release();

  HashType type() const { return type_; }
  // The current library context (null when none); lets callers see that it is re-used.
  const void* context() const { return ctx_; }

 private:
  void* ctx_ = nullptr;  // the library context of type_, or null
  bool updated_ = false;
  bool finalized_ = false;
  HashType type_ = HashType::NONE;
};
