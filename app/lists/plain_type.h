// Which algorithm the digests of a list's lines without a tag are, when no algorithm option says:
// the list's file name, and what the first readable file matched, among those its length fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/format/list_format.h"
#include "digest/message_digest.h"
#include "support/text.h"

// The algorithm a list's file name says its digests of this many hex digits are: the name's last
// part, in any case, is one of MD5SUMS, *.md5, SHA1SUMS, *.sha1, SHA256SUMS, *.sha256, SHA512SUMS,
// *.sha512, B2SUMS, *.b2, B3SUMS, *.b3, *.blake3, XXH* or *.xxh* (XXH64 or XXH3-128 by length).
// NONE when it says none, or one whose digests have another length.
HashType TypeByListName(const SysString& list_name, size_t digits);

// The algorithm as messages name it ("SHA-256", "XXH3-128", "BLAKE2b") and the option that
// chooses it ("--sha256").
const SysChar* TypeTitle(HashType type);
const SysChar* TypeOption(HashType type);

// The decision for one list, per digest length that fits several algorithms: by the list's name
// when it says, else by the first listed file of that length that could be read, hashed with
// each of them; until then (and for a length no such file had) the lines are read with the
// length's first algorithm.
class PlainTypeChoice {
 public:
  explicit PlainTypeChoice(const SysString& list_name);

  // The algorithm lines of this many digits are read with now; *ask_file (when given) is set
  // while no name or file has decided, so that the next readable file of that length should.
  HashType TypeFor(size_t digits, bool* ask_file = nullptr) const;
  // A readable file of this length decided: matched is the algorithm whose digest equalled the
  // listed one (NONE: none did, and the first algorithm stays). Gives the line that says so.
  SysString Decide(size_t digits, HashType matched);
  // A verdict of a line of this length read by the algorithm its list's name says.
  void Count(size_t digits, bool matched, bool differed);
  // The lines after the list's verdicts: for each length its name decided, when no file of it
  // matched while some differed, the line that names the other algorithms and their options.
  SysString EndLines() const;

 private:
  enum class How { kDefault, kByName, kByFile };
  struct Length {
    size_t digits = 0;
    HashType type = HashType::NONE;
    How how = How::kDefault;
    uint64_t matched = 0, differed = 0;
  };
  // The entry of a length that fits several algorithms; null for any other.
  const Length* Find(size_t digits) const;
  Length* Find(size_t digits) { return const_cast<Length*>(static_cast<const PlainTypeChoice*>(this)->Find(digits)); }

  SysString list_;
  Length lengths_[3];  // the lengths that fit several algorithms: 32, 64 and 128 digits
};

// The line for a list whose digests of this many digits were read as type while they matched
// nothing: it names the other algorithms of that length and the option of each.
SysString ReadAsLine(const SysString& list_name, size_t digits, HashType type);
