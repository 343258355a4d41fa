// The algorithm of a list's untagged digests: the list-name table, the per-list decision.
#include "app/lists/plain_type.h"

#include "support/path.h"

namespace {

// RowOf scans these rows for titles and options, and the PlainTypeChoice constructor walks them to
// find the digest lengths that several algorithms share.
struct TypeRow {
  HashType type;
  const SysChar* title;
  const SysChar* option;
};

// Every algorithm, as messages and options name it.
const TypeRow kTypeRows[] = {
    {HashType::XXHASH, SYS_TEXT("XXH64"), SYS_TEXT("--xxh")},     {HashType::XXH3, SYS_TEXT("XXH3-128"), SYS_TEXT("--xxh3")},
    {HashType::MD5, SYS_TEXT("MD5"), SYS_TEXT("--md5")},          {HashType::SHA1, SYS_TEXT("SHA-1"), SYS_TEXT("--sha1")},
    {HashType::SHA256, SYS_TEXT("SHA-256"), SYS_TEXT("--sha256")}, {HashType::BLAKE3, SYS_TEXT("BLAKE3"), SYS_TEXT("--blake3")},
    {HashType::SHA512, SYS_TEXT("SHA-512"), SYS_TEXT("--sha512")}, {HashType::BLAKE2B, SYS_TEXT("BLAKE2b"), SYS_TEXT("--blake2b")},
};

// Null for a type without a row, such as NONE; TypeTitle and TypeOption then give a text of their
// own.
const TypeRow* RowOf(HashType type) {
  for (const TypeRow& r : kTypeRows)
    if (r.type == type) return &r;
  return nullptr;
}

// The names lists are commonly saved under, as patterns of the name's last part in lower case
// ("*" stands for any text), and the algorithm each says. XXH names fit both xxHash lengths.
const struct {
  const char* pattern;
  HashType type;
} kListNames[] = {
    {"md5sums", HashType::MD5},       {"*.md5", HashType::MD5},       {"sha1sums", HashType::SHA1},
    {"*.sha1", HashType::SHA1},       {"sha256sums", HashType::SHA256}, {"*.sha256", HashType::SHA256},
    {"sha512sums", HashType::SHA512}, {"*.sha512", HashType::SHA512}, {"b2sums", HashType::BLAKE2B},
    {"*.b2", HashType::BLAKE2B},      {"b3sums", HashType::BLAKE3},   {"*.b3", HashType::BLAKE3},
    {"*.blake3", HashType::BLAKE3},   {"xxh*", HashType::XXHASH},     {"xxh*", HashType::XXH3},
    {"*.xxh*", HashType::XXHASH},     {"*.xxh*", HashType::XXH3},
};

// text matches pattern, whose "*" stands for any text (none included).
bool Matches(const char* pattern, const std::string& text, size_t at = 0) {
  for (; *pattern; ++pattern, ++at) {
    if (*pattern == '*') {
      // The star takes zero or more characters: each tail of the text, down to the empty one at
      // text.size(), is tried against the rest of the pattern. "*.md5" on "a.md5" fails at k = 0
      // ('a' is not '.') and matches at k = 1. The recursion covers the whole remaining pattern,
      // so the loop has nothing left to do after it.
      for (size_t k = at; k <= text.size(); ++k)
        if (Matches(pattern + 1, text, k)) return true;
      return false;
    }
    if (at >= text.size() || text[at] != *pattern) return false;
  }
  // The pattern is used up, so the text must be too: "md5sums" does not match "md5sums.bak".
  return at == text.size();
}

size_t DigitsOf(HashType type) { return static_cast<size_t>(2 * DigestSize(type)); }

}  // namespace

HashType TypeByListName(const SysString& list_name, size_t digits) {
  // Only the name's last part: a folder called md5 says nothing about the lists in it.
  size_t start = list_name.find_last_of(SYS_TEXT("/") PATH_SEP_TEXT);
  start = start == SysString::npos ? 0 : start + 1;
  std::string lower;
  for (size_t k = start; k < list_name.size(); ++k) {
    const SysChar c = list_name[k];
    // A character outside ASCII becomes '_', which a star can cover but no literal part of a
    // pattern equals. Cast straight to char, a wide one could pass for a letter: U+016D would turn
    // into 'm'.
    const bool ascii = static_cast<unsigned>(c) < 0x80;
    lower.push_back(!ascii ? '_' : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
  }
  // The length is tested along with the name, which is what tells the doubled xxh rows apart: 16
  // digits pass the XXH64 row, 32 the XXH3-128 one. "SHA256SUMS" asked about 32 digits gives NONE.
  for (const auto& n : kListNames)
    if (DigitsOf(n.type) == digits && Matches(n.pattern, lower)) return n.type;
  return HashType::NONE;
}

const SysChar* TypeTitle(HashType type) {
  const TypeRow* r = RowOf(type);
  return r ? r->title : SYS_TEXT("none");
}

const SysChar* TypeOption(HashType type) {
  const TypeRow* r = RowOf(type);
  return r ? r->option : SYS_TEXT("");
}

// Names every algorithm of the length but the one used: 64 digits read as SHA-256 bring up BLAKE3
// with --blake3.
SysString ReadAsLine(const SysString& list_name, size_t digits, HashType type) {
  SysString line = FormatSysString(SYS_TEXT("\"%s\": its %d-digit digests were read as %s"), list_name.c_str(),
                                   static_cast<int>(digits), TypeTitle(type));
  HashType types[kMaxTypesOfLength];
  const int n = TypesOfLength(digits, types);
  for (int k = 0; k < n; ++k)
    if (types[k] != type)
      line += FormatSysString(SYS_TEXT("; if they are %s, check with %s"), TypeTitle(types[k]), TypeOption(types[k]));
  return line + SYS_TEXT("\n");
}

PlainTypeChoice::PlainTypeChoice(const SysString& list_name) : list_(list_name) {
  size_t count = 0;
  for (const TypeRow& r : kTypeRows) {
    HashType types[kMaxTypesOfLength];
    const size_t digits = DigitsOf(r.type);
    if (TypesOfLength(digits, types) < 2 || types[0] != r.type) continue;  // each shared length once
    // Keeps the writes inside lengths_, whatever number of shared lengths the table yields.
    if (count == sizeof lengths_ / sizeof lengths_[0]) break;
    Length& l = lengths_[count++];
    l.digits = digits;
    l.type = TypeByListName(list_name, digits);
    // Set before the fallback below fills in the type: afterwards an undecided length holds a real
    // algorithm, and how alone shows that neither name nor file chose it.
    l.how = l.type == HashType::NONE ? How::kDefault : How::kByName;
    if (l.type == HashType::NONE) l.type = types[0];
  }
}

// Entries left unfilled keep digits at 0, so a question about 0 digits must not find one of them.
const PlainTypeChoice::Length* PlainTypeChoice::Find(size_t digits) const {
  for (const Length& l : lengths_)
    if (l.digits == digits && digits != 0) return &l;
  return nullptr;
}

HashType PlainTypeChoice::TypeFor(size_t digits, bool* ask_file) const {
  const Length* l = Find(digits);
  // Written on every call that passes it, so a caller gets false, not an old value, for a length
  // that is decided or fits fewer than two algorithms.
  if (ask_file) *ask_file = l && l->how == How::kDefault;
  if (l) return l->type;
  HashType types[kMaxTypesOfLength];
  // Lengths outside the table fit one algorithm at most: 40 digits give SHA-1, a length no
  // algorithm has gives NONE.
  return TypesOfLength(digits, types) ? types[0] : HashType::NONE;
}

// One decision per length: once a name or an earlier file has settled it, or when the length is
// not a shared one, the call changes nothing and returns an empty string.
SysString PlainTypeChoice::Decide(size_t digits, HashType matched) {
  Length* l = Find(digits);
  if (!l || l->how != How::kDefault) return SysString();
  // Set before either return, so that a file that matched nothing also ends the asking and the
  // first algorithm stays for the rest of the list.
  l->how = How::kByFile;
  if (matched == HashType::NONE) return ReadAsLine(list_, digits, l->type);
  l->type = matched;
  return FormatSysString(SYS_TEXT("\"%s\": its %d-digit digests are %s (the first readable file matched it)\n"),
                         list_.c_str(), static_cast<int>(digits), TypeTitle(matched));
}

void PlainTypeChoice::Count(size_t digits, bool matched, bool differed) {
  Length* l = Find(digits);
  // Tallies are kept just for lengths the name decided, the ones EndLines looks at; a bool adds 0
  // or 1.
  if (!l || l->how != How::kByName) return;
  l->matched += matched;
  l->differed += differed;
}

// A single match clears the name's choice: 5 differing and 0 matching files give the line, 5
// differing and 1 matching give none.
SysString PlainTypeChoice::EndLines() const {
  SysString lines;
  for (const Length& l : lengths_)
    if (l.how == How::kByName && l.differed && !l.matched) lines += ReadAsLine(list_, l.digits, l.type);
  return lines;
}
