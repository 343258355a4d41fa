// TMessageDigest over OpenSSL's MD5/SHA contexts, libb2's BLAKE2b state, BLAKE3's hasher and
// xxHash's streaming states.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level digest calls are what this object wraps
#include "digest/message_digest.h"

#include <blake2.h>
#include <blake3.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include "digest/xxh_table.h"

// The sizes must match what Final writes: one PutBigEndian64 call gives XXHASH its 8 bytes, two
// give XXH3 its 16. A caller may size its buffer from this, so a new type needs a case here as
// well as in Init, Update, Final and Release.
int DigestSize(HashType type) {
  switch (type) {
    case HashType::SHA1: return 20;
    case HashType::MD5: return 16;
    case HashType::SHA256: return 32;
    case HashType::XXHASH: return 8;
    case HashType::XXH3: return 16;
    case HashType::SHA512: return 64;
    case HashType::BLAKE2B: return BLAKE2B_OUTBYTES;
    case HashType::BLAKE3: return BLAKE3_OUT_LEN;
    default: return 0;
  }
}

const SysChar* HashTypeName(HashType type) {
  switch (type) {
    case HashType::SHA1: return SYS_TEXT("sha1");
    case HashType::MD5: return SYS_TEXT("md5");
    case HashType::SHA256: return SYS_TEXT("sha256");
    case HashType::XXHASH: return SYS_TEXT("xxhash");
    case HashType::XXH3: return SYS_TEXT("xxh3");
    case HashType::SHA512: return SYS_TEXT("sha512");
    case HashType::BLAKE2B: return SYS_TEXT("blake2b");
    case HashType::BLAKE3: return SYS_TEXT("blake3");
    default: return SYS_TEXT("none");
  }
}

namespace {

// Allocates the OpenSSL context on first use; an existing one is re-initialised in place.
template <typename Ctx>
bool InitCtx(void*& ctx, int (*init)(Ctx*)) {
  // A new context holds indeterminate bytes until init runs on the next line. The cast there
  // relies on Init having released a context of another type first.
  if (!ctx) ctx = new Ctx;
  return init(static_cast<Ctx*>(ctx)) == 1;
}

// Fills from the last byte backwards, taking the low byte each time, so the host's byte order does
// not matter: 0x0102030405060708 gives out[0] = 0x01 and out[7] = 0x08.
void PutBigEndian64(uint64_t v, uint8_t* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

TMessageDigest::TMessageDigest(HashType type) {
  // A constructor has no result to return; if no xxHash state could be made, Update and Final
  // report it by returning false.
  if (type != HashType::NONE) (void)Init(type);
}

TMessageDigest::~TMessageDigest() { Release(); }

bool TMessageDigest::Init(HashType type) {
  // Must come before type_ changes, because Release picks the deallocator by the old type. With
  // the same type the context stays and is re-initialised without a new allocation.
  if (type_ != HashType::NONE && type_ != type) Release();
  type_ = type;
  updated_ = false;
  finalized_ = false;
  switch (type) {
    case HashType::SHA1: return InitCtx<SHA_CTX>(ctx_, SHA1_Init);
    case HashType::MD5: return InitCtx<MD5_CTX>(ctx_, MD5_Init);
    case HashType::SHA256: return InitCtx<SHA256_CTX>(ctx_, SHA256_Init);
    case HashType::SHA512: return InitCtx<SHA512_CTX>(ctx_, SHA512_Init);
    case HashType::BLAKE2B:
      if (!ctx_) ctx_ = new blake2b_state;
      // libb2 signals success with 0, OpenSSL with 1; each case turns its library's convention
      // into a bool.
      return blake2b_init(static_cast<blake2b_state*>(ctx_), BLAKE2B_OUTBYTES) == 0;
    case HashType::BLAKE3:
      if (!ctx_) ctx_ = new blake3_hasher;
      blake3_hasher_init(static_cast<blake3_hasher*>(ctx_));
      return true;
    case HashType::XXHASH: {
      const Xxh64FuncTable& t = Xxh64Table();
      if (!ctx_) ctx_ = t.create();
      // type_ stays set with a null context, so after a failed Update, Reset comes back here and
      // tries the allocation again.
      if (!ctx_) return false;
      return t.reset(static_cast<XXH64_state_t*>(ctx_), 0) == XXH_OK;
    }
    case HashType::XXH3: {
      const Xxh3FuncTable& t = Xxh3Table();
      if (!ctx_) ctx_ = t.create();
      if (!ctx_) return false;
      return t.reset(static_cast<XXH3_state_t*>(ctx_)) == XXH_OK;
    }
    default:
      return false;
  }
}

bool TMessageDigest::Reset() {
  // Both flags are needed: an empty message finalised without any Update sets only finalized_, yet
  // its context is used up.
  if (!updated_ && !finalized_) return true;
  return Init(type_);
}

bool TMessageDigest::Update(const void* data, size_t len) {
  // Set even when the call fails or len is 0, so that the next Reset re-initialises the context
  // instead of trusting its state.
  updated_ = true;
  if (!ctx_) return false;  // no type, or its xxHash state could not be made
  switch (type_) {
    case HashType::SHA1: return SHA1_Update(static_cast<SHA_CTX*>(ctx_), data, len) == 1;
    case HashType::MD5: return MD5_Update(static_cast<MD5_CTX*>(ctx_), data, len) == 1;
    case HashType::SHA256: return SHA256_Update(static_cast<SHA256_CTX*>(ctx_), data, len) == 1;
    case HashType::SHA512: return SHA512_Update(static_cast<SHA512_CTX*>(ctx_), data, len) == 1;
    case HashType::BLAKE2B:
      return blake2b_update(static_cast<blake2b_state*>(ctx_), static_cast<const uint8_t*>(data), len) == 0;
    case HashType::BLAKE3:
      blake3_hasher_update(static_cast<blake3_hasher*>(ctx_), data, len);
      return true;
    case HashType::XXHASH:
      return Xxh64Table().update(static_cast<XXH64_state_t*>(ctx_), data, len) == XXH_OK;
    case HashType::XXH3:
      return Xxh3Table().update(static_cast<XXH3_state_t*>(ctx_), data, len) == XXH_OK;
    default:
      return false;
  }
}

bool TMessageDigest::Final(uint8_t* out) {
  if (finalized_) return false;
  // Set before the work, so a failed attempt also uses up the message; Init clears it, directly or
  // through Reset. The OpenSSL finals change the context by padding it, so running one twice would
  // not repeat the digest.
  finalized_ = true;
  if (!ctx_) return false;
  switch (type_) {
    case HashType::SHA1: return SHA1_Final(out, static_cast<SHA_CTX*>(ctx_)) == 1;
    case HashType::MD5: return MD5_Final(out, static_cast<MD5_CTX*>(ctx_)) == 1;
    case HashType::SHA256: return SHA256_Final(out, static_cast<SHA256_CTX*>(ctx_)) == 1;
    case HashType::SHA512: return SHA512_Final(out, static_cast<SHA512_CTX*>(ctx_)) == 1;
    case HashType::BLAKE2B:
      return blake2b_final(static_cast<blake2b_state*>(ctx_), out, BLAKE2B_OUTBYTES) == 0;
    case HashType::BLAKE3:
      blake3_hasher_finalize(static_cast<blake3_hasher*>(ctx_), out, BLAKE3_OUT_LEN);
      return true;
    case HashType::XXHASH:
      // Big-endian is xxHash's canonical form, so the bytes read in the same order as the printed
      // hexadecimal number.
      PutBigEndian64(Xxh64Table().digest(static_cast<XXH64_state_t*>(ctx_)), out);
      return true;
    case HashType::XXH3: {
      const XXH128_hash_t h = Xxh3Table().digest(static_cast<XXH3_state_t*>(ctx_));
      // The high half goes first, as in the canonical 128-bit form: out[0] is the top byte of
      // high64 and out[8] the top byte of low64.
      PutBigEndian64(h.high64, out);
      PutBigEndian64(h.low64, out + 8);
      return true;
    }
    default:
      return false;
  }
}

// The context is a void pointer, so type_ must name its real type for delete, and xxHash states go
// back to their own allocator. A null context is fine in each case, and a second call finds NONE
// and does nothing.
void TMessageDigest::Release() {
  switch (type_) {
    case HashType::SHA1: delete static_cast<SHA_CTX*>(ctx_); break;
    case HashType::MD5: delete static_cast<MD5_CTX*>(ctx_); break;
    case HashType::SHA256: delete static_cast<SHA256_CTX*>(ctx_); break;
    case HashType::SHA512: delete static_cast<SHA512_CTX*>(ctx_); break;
    case HashType::BLAKE2B: delete static_cast<blake2b_state*>(ctx_); break;
    case HashType::BLAKE3: delete static_cast<blake3_hasher*>(ctx_); break;
    case HashType::XXHASH:
      if (ctx_) Xxh64Table().free(static_cast<XXH64_state_t*>(ctx_));
      break;
    case HashType::XXH3:
      if (ctx_) Xxh3Table().free(static_cast<XXH3_state_t*>(ctx_));
      break;
    default:
      break;
  }
  type_ = HashType::NONE;
  ctx_ = nullptr;
}
