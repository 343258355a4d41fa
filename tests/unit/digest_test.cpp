// Digest object: known answers, piecewise feeding, the state machine, and the XXH3 builds agreeing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "digest/cpu_level.h"
#include "digest/message_digest.h"
#include "digest/xxh_table.h"

namespace {

// A repeatable non-trivial byte stream for long inputs.
uint8_t PatternByte(size_t i) { return static_cast<uint8_t>((i * 7 + (i >> 11)) ^ (i >> 3)); }

// The stream depends on the index alone, so the stored digests of the "pattern" row hold only as
// long as PatternByte stays as it is. For example, byte 1 is 7 and byte 8 is 56 ^ 1 = 57. A longer
// stream begins with the same bytes as a shorter one.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = PatternByte(i);
  return v;
}

// Writes the high half of a byte first and in lower case, so 0xAB gives "ab". The expected values
// are compared as text and must be in the same form. The caller passes the digest's size as n, not
// the size of the buffer.
std::string Hex(const uint8_t* p, int n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The length comes from the string, so no terminating zero is hashed, and an empty string gives an
// empty vector.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Repeat(const std::string& s, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += s;
  return Bytes(r);
}

// Hashes data fed in pieces of the given sizes, cycling through them.
std::string DigestHex(TMessageDigest& md, const std::vector<uint8_t>& data,
                      const std::vector<size_t>& pieces) {
  // Callers reuse one object for many messages, so whatever the previous message left, finished or
  // not, is dropped here first.
  EXPECT_TRUE(md.Reset());
  size_t off = 0, k = 0;
  // Empty data never enters the loop, so Final then follows Reset without any Update.
  while (off < data.size()) {
    // The last piece is cut to what remains: 80 bytes in pieces {7, 1, 63, 64, 65} go in as 7, 1,
    // 63 and 9. The list must not be empty, and its sizes must not be zero, or the loop would
    // divide by zero or stop advancing.
    const size_t n = std::min(pieces[k++ % pieces.size()], data.size() - off);
    EXPECT_TRUE(md.Update(data.data() + off, n));
    off += n;
  }
  // The buffer is sized for any digest type. Only the first DigestSize bytes are turned into text,
  // since shorter digests leave the rest unset.
  uint8_t out[kMaxDigestSize];
  EXPECT_TRUE(md.Final(out));
  return Hex(out, DigestSize(md.type()));
}

// Known answers: MD5 from RFC 1321, SHA from FIPS 180 and the two-block and million-'a' messages,
// XXH64/XXH3-128 from the xxHash project's own command-line tool, BLAKE2b-512 from Python's
// hashlib and BLAKE3 from the BLAKE3 project's own command-line tool.
struct KnownAnswer {
  // Serves only to identify the row in a failure message.
  const char* name;
  std::vector<uint8_t> data;
  // This and the other expected digests are lower-case hex without separators, as Hex writes them.
  const char* md5;
  const char* sha1;
  const char* sha256;
  const char* sha512;
  const char* xxh64;
  const char* xxh128;
  const char* blake2b;
  const char* blake3;
};

// Tests refer to rows by position: row 0 must stay the empty message and row 2 must stay "abc".
// New rows belong after those.
const std::vector<KnownAnswer>& KnownAnswers() {
  // Built on the first call and then shared by reference, so the large inputs, a million bytes and
  // a little over 3 MiB, are generated once per process.
  static const std::vector<KnownAnswer> table = [] {
    std::vector<KnownAnswer> t = {
        {"empty", Bytes(""),
         "d41d8cd98f00b204e9800998ecf8427e",
         "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
         "ef46db3751d8e999", "99aa06d3014798d86001c324468d497f",
         "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
         "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce",
         "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {"a", Bytes("a"),
         "0cc175b9c0f1b6a831c399e269772661",
         "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8",
         "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb",
         "1f40fc92da241694750979ee6cf582f2d5d7d28e18335de05abc54d0560e0f53"
         "02860c652bf08d560252aa5e74210546f369fbbbce8c12cfc7957b2652fe9a75",
         "d24ec4f1a98c6e5b", "a96faf705af16834e6c632b61e964e1f",
         "333fcb4ee1aa7c115355ec66ceac917c8bfd815bf7587d325aec1864edd24e34"
         "d5abe2c6b1b5ee3face62fed78dbef802f2a85cb91d455a8f5249d330853cb3c",
         "17762fddd969a453925d65717ac3eea21320b66b54342fde15128d6caf21215f"},
        {"abc", Bytes("abc"),
         "900150983cd24fb0d6963f7d28e17f72",
         "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
         "44bc2cf5ad770999", "06b05ab6733a618578af5f94892f3950",
         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
         "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923",
         "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
        {"md", Bytes("message digest"),
         "f96b697d7cb7938d525a2f31aaf161d0",
         "c12252ceda8be8994d5fa0290a47231c1d16aae3",
         "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650",
         "107dbf389d9e9f71a3a95f6c055b9251bc5268c2be16d6c13492ea45b0199f33"
         "09e16455ab1e96118e8a905d5597b72038ddb372a89826046de66687bb420e7c",
         "066ed728fceeb3be", "34ab715d95e3b6490abfabecb8e3a424",
         "3c26ce487b1c0f062363afa3c675ebdbf5f4ef9bdc022cfbef91e3111cdc2838"
         "40d8331fc30a8a0906cff4bcdbcd230c61aaec60fdfad457ed96b709a382359a",
         "7bc2a2eeb95ddbf9b7ecf6adcb76b453091c58dc43955e1d9482b1942f08d19b"},
        {"alpha", Bytes("abcdefghijklmnopqrstuvwxyz"),
         "c3fcd3d76192e4007dfb496cca67e13b",
         "32d10c7b8cf96570ca04ce37f2a19d84240d3a89",
         "71c480df93d6ae2f1efad1447c66c9525e316218cf51fc8d9ed832f2daf18b73",
         "4dbff86cc2ca1bae1e16468a05cb9881c97f1753bce3619034898faa1aabe429"
         "955a1bf8ec483d7421fe3c1646613a59ed5441fb0f321389f77f48a879c7b1f1",
         "cfe1f278fa89835c", "db7ca44e84843d67ebe162220154e1e6",
         "c68ede143e416eb7b4aaae0d8e48e55dd529eafed10b1df1a61416953a2b0a56"
         "66c761e7d412e6709e31ffe221b7a7a73908cb95a4d120b8b090a87d1fbedb4c",
         "2468eec8894acfb4e4df3a51ea916ba115d48268287754290aae8e9e6228e85f"},
        {"alnum", Bytes("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
         "d174ab98d277d9f5a5611c2c9f419d9f",
         "761c457bf73b14d27e9e9265c46f4b4dda11f940",
         "db4bfcbd4da0cd85a60c3c37d3fbd8805c77f15fc6b1fdfe614ee0a7c8fdb4c0",
         "1e07be23c26a86ea37ea810c8ec7809352515a970e9253c26f536cfc7a9996c4"
         "5c8370583e0a78fa4a90041d71a4ceab7423f19c71b9d5a3e01249f0bebd5894",
         "aaa46907d3047814", "5bcb80b619500686a3c0560bd47a4ffb",
         "99964802e5c25e703722905d3fb80046b6bca698ca9e2cc7e49b4fe1fa087c2e"
         "df0312dfbb275cf250a1e542fd5dc2edd313f9c491127c2e8c0c9b24168e2d50",
         "8bee3200baa9f3a1acd279f049f914f110e730555ff15109bd59cdd73895e239"},
        {"digits", Repeat("1234567890", 8),
         "57edf4a22be3c955ac49da2e2107b67a",
         "50abf5706a150990a08b2c5ea40fa0e585554732",
         "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e",
         "72ec1ef1124a45b047e8b7c75a932195135bb61de24ec0d1914042246e0aec3a"
         "2354e093d76f3048b456764346900cb130d2a4fd5dd16abb5e30bcb850dee843",
         "e04a477f19ee145d", "08dd22c3ddc34ce640cb8d6ac672dcb8",
         "686f41ec5afff6e87e1f076f542aa466466ff5fbde162c48481ba48a748d8427"
         "99f5b30f5b67fc684771b33b994206d05cc310f31914edd7b97e41860d77d282",
         "f263acf51621980b9c8de5da4a17d314984e05abe4a21cc83a07fe3e1e366dd1"},
        {"two448", Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "8215ef0796a20bcaaae116d3876c664a",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
         "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445",
         "f06103773e8585df", "3d62d22a5169b016c0d894fd4828a1a7",
         "7285ff3e8bd768d69be62b3bf18765a325917fa9744ac2f582a20850bc2b1141"
         "ed1b3e4528595acc90772bdf2d37dc8a47130b44f33a02e8730e5ad8e166e888",
         "c19012cc2aaf0dc3d8e5c45a1b79114d2df42abb2a410bf54be09e891af06ff8"},
        {"two896", Bytes("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
         "03dd8807a93175fb062dfb55dc7d359c",
         "a49b2446a02c645bf419f995b67091253a04a259",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909",
         "bafc02122ded1d21", "97d535cb0c62bf199c12d0b7e499edb8",
         "ce741ac5930fe346811175c5227bb7bfcd47f42612fae46c0809514f9e0e3a11"
         "ee1773287147cdeaeedff50709aa716341fe65240f4ad6777d6bfaf9726e5e52",
         "553e1aa2a477cb3166e6ab38c12d59f6c5017f0885aaf079f217da00cfca363f"},
        {"million", std::vector<uint8_t>(1000000, 'a'),
         "7707d6ae4e027c70eea2a935c2296f21",
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
         "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b",
         "dc483aaa9b4fdc40", "a545df8e384a9579b1fd6fae5285c4eb",
         "98fb3efb7206fd19ebf69b6f312cf7b64e3b94dbe1a17107913975a793f177e1"
         "d077609d7fba363cbba00d05f7aa4e4fa8715d6428104c0a75643b0ff3fd3eaf",
         "616f575a1b58d4c9797d4217b9730ae5e6eb319d76edef6549b46f4efe31ff8b"},
        {"pattern", Pattern(3 * 1024 * 1024 + 5),
         "04eed876f42b6f96e38a3c45bf59c57b",
         "6036ce2d35869f2339ead0db47167848e5f3a4b6",
         "02fe8a307fc1d844c973a8992e951e4e1f489799c281e74c03564923b77a1e3b",
         "9b930dad90655f5ed0475353bdf468b099c14fac1fc806562ab43ebc025722ca"
         "6cc51a96e94679f3be31064972f89203765e5318e93ed31177b5dd053646221a",
         "9d29c572eb08f05f", "799f913f38774e50db8366877434101d",
         "0147aa0dc436239468a6c13d9b576dbe866a9e76d07927d9be230ee4f91e3bc1"
         "18bb091e417bf026267e8f623d4884632c5e7efb788ec29c52802b62756cba0f",
         "b7713cac2a350a97f837ae7c5ea7345e1a5beed8eb423323265c2b6effc705f8"},
    };
    return t;
  }();
  return table;
}

// Pairs a hash type with the KnownAnswer field that holds its expected text, so one loop can cover
// the types without a branch for each. The member pointer is applied to a row as
// row.*col.expected.
struct TypeColumn {
  HashType type;
  const char* KnownAnswer::*expected;
};
// The tests that loop over types take them from here. A new hash type needs a field in
// KnownAnswer, a value in each row and an entry here.
const TypeColumn kColumns[] = {
    {HashType::MD5, &KnownAnswer::md5},       {HashType::SHA1, &KnownAnswer::sha1},
    {HashType::SHA256, &KnownAnswer::sha256}, {HashType::SHA512, &KnownAnswer::sha512},
    {HashType::XXHASH, &KnownAnswer::xxh64},  {HashType::XXH3, &KnownAnswer::xxh128},
    {HashType::BLAKE2B, &KnownAnswer::blake2b}, {HashType::BLAKE3, &KnownAnswer::blake3},
};

// Piece sizes that cross every internal block size (64, 128, XXH3's stripes and its 256-byte
// internal buffer, BLAKE3's 1 KiB chunks and the many-chunk runs of its vector code) at odd
// offsets.
const std::vector<std::vector<size_t>> kPieceSchemes = {
    {1u << 30}, {1}, {7, 1, 63, 64, 65}, {255, 257}, {1023, 1025}, {4096, 1}, {16385, 1}, {1000003}};

// One object per type goes through all inputs and piece schemes, so this also checks that nothing
// of one message leaks into the next. The scheme of 1 << 30 feeds any of the inputs whole, while
// 1000003 splits the 3145733-byte pattern into three full pieces and one of 145724.
TEST(MessageDigest, KnownAnswersInAnyPieceSizes) {
  for (const TypeColumn& col : kColumns) {
    TMessageDigest md;
    ASSERT_TRUE(md.Init(col.type));
    for (const KnownAnswer& ka : KnownAnswers()) {
      for (const auto& pieces : kPieceSchemes) {
        // Looking at the first size is enough, because {1} is the only scheme that starts with 1.
        // Schemes such as {4096, 1} still run on the long inputs.
        if (pieces[0] == 1 && ka.data.size() > 100000) continue;  // byte by byte only where short
        // The left side is a std::string, so this compares characters and not pointers.
        EXPECT_EQ(DigestHex(md, ka.data, pieces), ka.*col.expected)
            << HashTypeName(col.type) << " " << ka.name << " pieces " << pieces[0];
      }
    }
  }
}

// Pins the numeric value of each type together with its size and name, so renumbering the
// enumeration fails here. The values 9 and -1 lie just outside the range of real types and must
// give size 0 and "none", as 0 does.
TEST(MessageDigest, TablesOfSizeAndName) {
  struct Row {
    // Kept as a plain integer so that rows can hold values outside the valid types, and so that a
    // failure prints a number.
    int32_t type;
    int size;
    const SysChar* name;
  };
  const Row rows[] = {{0, 0, SYS_TEXT("none")},    {1, 20, SYS_TEXT("sha1")},
                      {2, 16, SYS_TEXT("md5")},    {3, 32, SYS_TEXT("sha256")},
                      {4, 8, SYS_TEXT("xxhash")},  {5, 16, SYS_TEXT("xxh3")},
                      {6, 64, SYS_TEXT("sha512")}, {7, 64, SYS_TEXT("blake2b")},
                      {8, 32, SYS_TEXT("blake3")}, {9, 0, SYS_TEXT("none")},
                      {-1, 0, SYS_TEXT("none")}};
  for (const Row& r : rows) {
    const HashType t = static_cast<HashType>(r.type);
    EXPECT_EQ(DigestSize(t), r.size) << r.type;
    // The wrapping string makes the comparison go by content, whatever character type SysChar is.
    EXPECT_EQ(std::basic_string<SysChar>(HashTypeName(t)), r.name) << r.type;
  }
}

// A second Final without a Reset must fail and leave the caller's buffer alone, for every type in
// kColumns.
TEST(MessageDigest, FinalOnlyOncePerMessage) {
  for (const TypeColumn& col : kColumns) {
    // Constructing with a type is enough to start a message, with no separate Init or Reset.
    TMessageDigest md(col.type);
    uint8_t out[kMaxDigestSize];
    ASSERT_TRUE(md.Final(out));
    // Final straight after Init is the empty message's digest.
    EXPECT_EQ(Hex(out, DigestSize(col.type)), KnownAnswers()[0].*col.expected);
    uint8_t again[kMaxDigestSize];
    // The fill makes a stray write visible: after the refused Final, every byte of the buffer must
    // still be 0xAB, including those beyond the digest's size.
    std::memset(again, 0xAB, sizeof again);
    EXPECT_FALSE(md.Final(again));
    for (uint8_t b : again) ASSERT_EQ(b, 0xAB);
  }
}

// Takes one object through the states a Reset can meet: nothing fed, fed but unfinished, and
// finished.
TEST(MessageDigest, ResetStartsANewMessage) {
  const std::vector<uint8_t> abc = Bytes("abc");
  for (const TypeColumn& col : kColumns) {
    TMessageDigest md(col.type);
    // Remembered for the check at the end: none of the three resets may replace the context, only
    // restart it.
    const void* ctx = md.context();
    EXPECT_TRUE(md.Reset());  // nothing fed yet: no work
    // Fed but not finished: the next message covers only what follows the reset.
    ASSERT_TRUE(md.Update("junk", 4));
    ASSERT_TRUE(md.Reset());
    ASSERT_TRUE(md.Update(abc.data(), abc.size()));
    uint8_t out[kMaxDigestSize];
    ASSERT_TRUE(md.Final(out));
    EXPECT_EQ(Hex(out, DigestSize(col.type)), KnownAnswers()[2].*col.expected);
    // Finished: Reset makes Final usable again, on the same context.
    ASSERT_TRUE(md.Reset());
    // Nothing was fed after the last reset, so the result has to be the empty message's digest and
    // not that of "abc" again.
    ASSERT_TRUE(md.Final(out));
    EXPECT_EQ(Hex(out, DigestSize(col.type)), KnownAnswers()[0].*col.expected);
    EXPECT_EQ(md.context(), ctx) << HashTypeName(col.type);
  }
}

// Follows the context through a repeated Init, a change of type and a Release. The pointer shows
// whether the state was kept, and the digest shows that the new type really took over.
TEST(MessageDigest, InitKeepsOrReplacesTheContext) {
  TMessageDigest md;
  ASSERT_TRUE(md.Init(HashType::XXH3));
  const void* state = md.context();
  ASSERT_TRUE(md.Init(HashType::XXH3));
  EXPECT_EQ(md.context(), state);  // the same xxHash state, only reset
  ASSERT_TRUE(md.Init(HashType::SHA256));
  EXPECT_EQ(md.type(), HashType::SHA256);
  uint8_t out[kMaxDigestSize];
  ASSERT_TRUE(md.Final(out));
  EXPECT_EQ(Hex(out, 32), KnownAnswers()[0].sha256);
  // Release puts the object back to having no type and no context, and both are checked because
  // they must change together.
  md.Release();
  EXPECT_EQ(md.type(), HashType::NONE);
  EXPECT_EQ(md.context(), nullptr);
}

// The object starts as a working SHA1 digest, so the failed Init must also drop the context it
// had. Otherwise Update and Final would carry on with the old type.
TEST(MessageDigest, InvalidTypesFailEverything) {
  for (int32_t value : {0, 9, -5}) {
    TMessageDigest md(HashType::SHA1);
    EXPECT_FALSE(md.Init(static_cast<HashType>(value))) << value;
    EXPECT_EQ(md.context(), nullptr);
    EXPECT_FALSE(md.Update("x", 1));
    uint8_t out[kMaxDigestSize];
    EXPECT_FALSE(md.Final(out));
  }
}

// Puts counting wrappers around the xxHash entries for as long as it lives: which states the
// digest objects free through each family's table, and how often the XXH3 entries run. The
// wrappers call the entries they replace, so everything still works.
class XxhCalls {
 public:
  // The tables are copied in the initialiser list, before the body overwrites any entry. Copying
  // later would save the wrappers themselves, and a wrapper would then call itself without end.
  XxhCalls() : saved3_(Xxh3TableForTest()), saved64_(Xxh64TableForTest()) {
    // Must be set before a wrapper can run. Table entries are plain function pointers, so the
    // lambdas cannot capture anything and reach the counters and saved tables through this
    // pointer.
    self_ = this;
    // A reference, so the assignments below change the live table and not a copy.
    Xxh3FuncTable& t3 = Xxh3TableForTest();
    t3.reset = [](XXH3_state_t* s) {
      ++self_->resets3;
      return self_->saved3_.reset(s);
    };
    t3.update = [](XXH3_state_t* s, const void* p, size_t n) {
      ++self_->updates3;
      return self_->saved3_.update(s, p, n);
    };
    t3.digest = [](const XXH3_state_t* s) {
      ++self_->digests3;
      return self_->saved3_.digest(s);
    };
    t3.free = [](XXH3_state_t* s) {
      self_->freed3.push_back(s);
      return self_->saved3_.free(s);
    };
    // For the XXH64 family only the free entry is wrapped; its other entries stay as they were and
    // are not counted.
    Xxh64TableForTest().free = [](XXH64_state_t* s) {
      self_->freed64.push_back(s);
      return self_->saved64_.free(s);
    };
  }
  ~XxhCalls() {
    // Both tables are put back before self_ is cleared, because a wrapper still in place after
    // that would go through a null pointer.
    Xxh3TableForTest() = saved3_;
    Xxh64TableForTest() = saved64_;
    self_ = nullptr;
  }
  // A copy's destructor would restore the tables and clear self_ while the first object was still
  // counting.
  XxhCalls(const XxhCalls&) = delete;
  XxhCalls& operator=(const XxhCalls&) = delete;

  int resets3 = 0, updates3 = 0, digests3 = 0;
  // Addresses in the order they were freed. They are kept as void pointers so that states of both
  // families compare with TMessageDigest::context(), and they are never dereferenced.
  std::vector<const void*> freed3, freed64;

 private:
  // There is one pointer for the whole program, so only one XxhCalls may live at a time. The tests
  // keep to this by giving each its own scope.
  static inline XxhCalls* self_ = nullptr;
  const Xxh3FuncTable saved3_;
  const Xxh64FuncTable saved64_;
};

// An xxHash state leaves a digest object only through its family's free function (xxHash's own,
// one for every XXH3 build), exactly once and with that very state, whichever way it leaves;
// re-initialising the same type keeps it.
TEST(MessageDigest, XxhashStatesAreFreedByXxhashOnce) {
  // Checked before any XxhCalls exists, since its wrappers would take the place of these entries.
  EXPECT_EQ(Xxh3Table().free, &XXH3_freeState);
  EXPECT_EQ(Xxh64Table().free, &XXH64_freeState);
  enum class Step { kInitSame, kInitSha256, kInitOtherFamily, kInitNone, kInitInvalid, kRelease, kDestroy };
  struct Row {
    const char* what;
    Step step;
    bool freed;
  };
  const Row rows[] = {
      {"Init with the same type", Step::kInitSame, false},
      {"Init with SHA256", Step::kInitSha256, true},
      {"Init with the other xxHash type", Step::kInitOtherFamily, true},
      {"Init with NONE", Step::kInitNone, true},
      {"Init with 9", Step::kInitInvalid, true},
      {"Release", Step::kRelease, true},
      {"destruction", Step::kDestroy, true},
  };
  for (HashType type : {HashType::XXH3, HashType::XXHASH}) {
    const HashType other = type == HashType::XXH3 ? HashType::XXHASH : HashType::XXH3;
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << HashTypeName(type) << ", " << r.what);
      // Declared before the digest object, so it is destroyed after it. Even when an assertion
      // leaves the test early, the state is freed while the wrappers are in place.
      XxhCalls calls;
      // Held by pointer so that destruction can be one of the steps, at a moment the test chooses.
      auto md = std::make_unique<TMessageDigest>(type);
      // Taken before the step, because afterwards the object may hold another context or be gone.
      // From here on it is only compared as an address.
      const void* state = md->context();
      ASSERT_NE(state, nullptr);
      switch (r.step) {
        case Step::kInitSame: EXPECT_TRUE(md->Init(type)); break;
        case Step::kInitSha256: EXPECT_TRUE(md->Init(HashType::SHA256)); break;
        // The object now owns a state of the other family, which is freed only by the final reset
        // below, so the other family's list is still empty when it is checked.
        case Step::kInitOtherFamily: EXPECT_TRUE(md->Init(other)); break;
        case Step::kInitNone: EXPECT_FALSE(md->Init(HashType::NONE)); break;
        case Step::kInitInvalid: EXPECT_FALSE(md->Init(static_cast<HashType>(9))); break;
        case Step::kRelease: md->Release(); break;
        case Step::kDestroy: md.reset(); break;
      }
      const std::vector<const void*>& own = type == HashType::XXH3 ? calls.freed3 : calls.freed64;
      const std::vector<const void*>& others = type == HashType::XXH3 ? calls.freed64 : calls.freed3;
      // Comparing whole lists catches a missing free, a double free and a free of the wrong
      // pointer in one check.
      EXPECT_EQ(own, r.freed ? std::vector<const void*>{state} : std::vector<const void*>{});
      EXPECT_TRUE(others.empty());
      // After kDestroy the pointer is null, so it is tested before the object is used.
      if (md && r.step == Step::kInitSame) {
        EXPECT_EQ(md->context(), state);
      }
      md.reset();  // within the wrappers' lifetime, so that every state goes back the same way
    }
  }
  // OpenSSL contexts are no xxHash states.
  XxhCalls calls;
  {
    // Covers both ways out for a context that is not xxHash's: replacement by Init and an explicit
    // Release.
    TMessageDigest md(HashType::SHA256);
    ASSERT_TRUE(md.Init(HashType::MD5));
    md.Release();
  }
  EXPECT_TRUE(calls.freed3.empty());
  EXPECT_TRUE(calls.freed64.empty());
}

// A processor described by its CPUID leaves and XCR0, recording which of them were read.
class FakeCpu final : public CpuProbe {
 public:
  // Each field is the register of the leaf in its name, and all start at zero, which describes a
  // processor without any feature.
  uint32_t max_leaf = 0, edx1 = 0, ecx1 = 0, ebx7 = 0, xcr0 = 0;
  // The decision must not only be right but also touch no more than it may: on a real processor,
  // XGETBV faults unless the system has enabled XSAVE, so the probe records whether it was asked
  // for.
  bool read_leaf1 = false, ran_xgetbv = false;
  // Results are filled in the order EAX, EBX, ECX, EDX. The subleaf is ignored, and leaves other
  // than 0, 1 and 7 read as zero.
  CpuidResult Cpuid(uint32_t leaf, uint32_t) override {
    if (leaf == 0) return {max_leaf, 0, 0, 0};
    if (leaf == 1) {
      read_leaf1 = true;
      return {0, 0, ecx1, edx1};
    }
    if (leaf == 7) return {0, ebx7, 0, 0};
    return {0, 0, 0, 0};
  }
  uint32_t Xcr0() override {
    ran_xgetbv = true;
    return xcr0;
  }
};

TEST(CpuVectorLevel, DecisionFromCpuidAndXcr0) {
  // kOsx joins ECX bits 26 (XSAVE) and 27 (OSXSAVE) of leaf 1, and the two rows with one of them
  // clear show that both are needed. kAvx512 includes the AVX2 bit, because the AVX-512 level is
  // granted only on top of AVX2.
  constexpr uint32_t kSse2 = 1u << 26, kOsx = 0x0C000000u, kAvx2 = 1u << 5,
                     kAvx512 = (1u << 16) | (1u << 5);
  struct Row {
    const char* what;
    uint32_t max_leaf, edx1, ecx1, ebx7, xcr0;
    // The levels rise from 0 for scalar through 1 for SSE2 and 2 for AVX2 to 3 for AVX-512.
    int level;
    bool leaf1_read, xgetbv_run;
  };
  // Most rows take away one condition and expect the fall to the level below it. In xcr0, 0x3
  // lacks the AVX bit and 0x7 has it; 0xE7 adds the three AVX-512 bits, and 0x67 or 0xC7 lacks one
  // of them, which leaves level 2. The last row has AVX-512F without AVX2 and drops to 1, not 2.
  const Row rows[] = {
      {"no basic leaves", 0, kSse2, kOsx, kAvx512, 0xE7, 0, false, false},
      {"no SSE2", 7, 0, kOsx, kAvx512, 0xE7, 0, true, false},
      {"SSE2, leaf 7 missing", 6, kSse2, kOsx, kAvx512, 0xE7, 1, true, false},
      {"OSXSAVE clear", 7, kSse2, 1u << 26, kAvx512, 0xE7, 1, true, false},
      {"XSAVE clear", 7, kSse2, 1u << 27, kAvx512, 0xE7, 1, true, false},
      {"AVX2 absent", 7, kSse2, kOsx, 0, 0xE7, 1, true, true},
      {"AVX state not saved", 7, kSse2, kOsx, kAvx2, 0x3, 1, true, true},
      {"AVX2", 7, kSse2, kOsx, kAvx2, 0x7, 2, true, true},
      {"AVX-512F, ZMM state not saved", 13, kSse2, kOsx, kAvx512, 0x67, 2, true, true},
      {"AVX-512F, opmask not saved", 13, kSse2, kOsx, kAvx512, 0xE7 & ~0x20u, 2, true, true},
      {"AVX-512F", 13, kSse2, kOsx, kAvx512, 0xE7, 3, true, true},
      {"AVX-512F without AVX2", 13, kSse2, kOsx, 1u << 16, 0xE7, 1, true, true},
  };
  for (const Row& r : rows) {
    FakeCpu cpu;
    cpu.max_leaf = r.max_leaf;
    cpu.edx1 = r.edx1;
    cpu.ecx1 = r.ecx1;
    cpu.ebx7 = r.ebx7;
    cpu.xcr0 = r.xcr0;
    EXPECT_EQ(VectorLevelFrom(cpu), r.level) << r.what;
    // Leaf 1 may be read only when leaf 0 reports that it exists, which the first row checks with
    // max_leaf 0.
    EXPECT_EQ(cpu.read_leaf1, r.leaf1_read) << r.what;
    EXPECT_EQ(cpu.ran_xgetbv, r.xgetbv_run) << r.what;
  }
}

// Ties the chosen level to the functions really in the table, and then to the calls a digest
// object makes.
TEST(CpuVectorLevel, TableUsesTheBuildOfTheLevel) {
  const int level = CpuVectorLevel();
  // The system's record of the processor decides as the instructions themselves do.
  EXPECT_EQ(level, VectorLevelFrom(HostCpuProbe()));
  // Asking again must give the same level, since the table has been filled according to it.
  EXPECT_EQ(CpuVectorLevel(), level);
  const Xxh3Build* build = Xxh3BuildFor(level);
  EXPECT_EQ(Xxh3Table().reset, build->reset);
  EXPECT_EQ(Xxh3Table().update, build->update);
  EXPECT_EQ(Xxh3Table().digest, build->digest);
  // A digest object made after the choice reaches that build through the table, rather than
  // choosing one of its own: each of its calls passes the wrappers put in the table now.
  XxhCalls calls;
  TMessageDigest later(HashType::XXH3);
  ASSERT_TRUE(later.Update("abc", 3));
  uint8_t out[kMaxDigestSize];
  ASSERT_TRUE(later.Final(out));
  EXPECT_EQ(Hex(out, 16), KnownAnswers()[2].xxh128);
  // The single reset comes from constructing the object; Update and Final add one call each to the
  // counts below.
  EXPECT_EQ(calls.resets3, 1);
  EXPECT_EQ(calls.updates3, 1);
  EXPECT_EQ(calls.digests3, 1);
}

// Every build this processor can run gives the scalar build's value, at lengths around the
// library's internal boundaries, fed whole and in awkward pieces.
TEST(Xxh3Builds, AllAgreeAtBoundaryLengths) {
  const int host = CpuVectorLevel();
  // The shift binds before the or, so 3 << 20 | 7 is 3145735, an odd length above 3 MiB. The
  // largest entry must not exceed the size of the data below, because the runs read prefixes of
  // it.
  const std::vector<size_t> lengths = {0,    1,    16,   17,   128,         129,
                                       240,  241,  1024, 1025, 3 << 20 | 7, 8 << 20};
  const std::vector<uint8_t> data = Pattern(8 << 20);
  // Used only to create and free states. Reset, update and digest come from the build under test,
  // not from the one the table was given.
  const Xxh3FuncTable& t = Xxh3Table();
  auto run = [&](const Xxh3Build* b, size_t len, size_t piece) {
    XXH3_state_t* s = t.create();
    b->reset(s);
    // For length 0 the loop does not run, so the build is asked for a digest straight after its
    // reset.
    for (size_t off = 0; off < len; off += piece) b->update(s, data.data() + off, std::min(piece, len - off));
    const XXH128_hash_t h = b->digest(s);
    t.free(s);
    return h;
  };
  // Starts above scalar, which is the reference, and stops at the host's level, because a higher
  // build would use instructions this processor or system does not support. On a scalar-only host
  // there is nothing to compare.
  for (int level = kVectorSse2; level <= host; ++level) {
    const Xxh3Build* build = Xxh3BuildFor(level);
    for (size_t len : lengths) {
      // The first piece size feeds the data whole, with 1 standing in for length 0 so that the
      // step is never zero. The others are odd, so updates keep starting at unaligned offsets.
      for (size_t piece : {len ? len : 1, size_t{1}, size_t{63}, size_t{257}, size_t{4097}}) {
        // Single bytes are fed only up to length 1025 in this list; the multi-megabyte lengths
        // would need millions of calls.
        if (piece == 1 && len > 4096) continue;
        const XXH128_hash_t want = run(Xxh3BuildFor(kVectorScalar), len, len ? len : 1);
        const XXH128_hash_t got = run(build, len, piece);
        // XXH128_hash_t is a plain C struct without a comparison operator, so both halves are
        // compared by hand.
        EXPECT_TRUE(got.low64 == want.low64 && got.high64 == want.high64)
            << "level " << level << " length " << len << " piece " << piece;
      }
    }
  }
}

}  // namespace
