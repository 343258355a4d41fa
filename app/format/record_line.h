// The lines of a tree record: the header naming the form, its digests, walk options and roots, and
// one line a file (size, modification time, digests, name). Pure text work, the same everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "digest/message_digest.h"
#include "support/text.h"

// The record form's version, named in its header; a reader refuses any other.
constexpr int kRecordVersion = 1;

struct RecordHeader {
  std::vector<HashType> algorithms;  // the digests of every line, in their order
  bool recursive = false;            // the walk went into subdirectories (--recur)
  std::vector<std::string> roots;    // the paths as given, UTF-8, '/' between their parts
};

// `# vorsum record 1 digests=xxh3 --recur -- "photos" "my docs"`, without a line end. A root is
// quoted, with "\\", "\"", "\n" and "\r" for a backslash, a quote, a line feed and a CR.
std::string FormatRecordHeader(const RecordHeader& header);
// Reads a header line; false with why (after `"<record>" `) when it is none, is of another version,
// or holds a word this version does not know.
bool ParseRecordHeader(const std::string& line, RecordHeader* header, std::string* why);

// One file of a record.
struct RecordFields {
  uint64_t size = 0;
  int64_t mtime_ns = 0;         // nanoseconds since 1970-01-01 UTC
  std::vector<HashType> types;  // in the line's order
  std::string digests;          // their raw bytes, one after another
  std::string name;             // UTF-8, unescaped
};

// `SIZE MTIME alg:hex [alg:hex...]  NAME` without a line end; digests holds the raw bytes of each
// of types in turn. A name holding a backslash, a line feed or a CR is escaped as in the gnu form,
// and its line then starts with "\".
SysString FormatRecordLine(uint64_t size, int64_t mtime_ns, const std::vector<HashType>& types,
                           const std::string& digests, const SysString& name);
// Reads a file's line (UTF-8, no line end); false for anything else. Upper-case digits are taken.
bool ParseRecordLine(const std::string& line, RecordFields* fields);

// The name of an algorithm in records, the one the tool's own result lines give it (xxh3, xxhash,
// md5, sha1, sha256, sha512), and the algorithm of such a name (NONE for any other).
std::string RecordAlgorithmName(HashType type);
HashType RecordAlgorithmOf(const std::string& name);

// Lower-case hex digits of n raw bytes.
std::string HexDigits(const char* bytes, size_t n);

// A record's time as a reader takes it: "2024-12-19T15:29:01.123456789Z" (UTC).
std::string FormatRecordTime(int64_t ns);
