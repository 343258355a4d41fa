// The lines of the digest lists: the three output forms, the names' escaping, and the reading of
// a saved list line by line. Pure text work, the same on every system.
#pragma once

#include <string>

#include "digest/message_digest.h"
#include "support/console.h"
#include "support/text.h"


// What a run prints per file: the tool's own lines (headers, result lines, totals), or one line per
// file in the form the common command-line digest tools write ("<hex>  <path>" or
// "<TAG> (<path>) = <hex>"), so that their check modes read the tool's lists and back; or a record
// of the tree (one line a file with its size, time and digests; see record_line.h), whose lines are
// made by the record's own code, never by FormatResultLine.
enum class OutputFormat { kVorsum, kGnu, kBsd, kRecord };

// Where a line that is no result line goes (a failure, "not found", a read plan): standard output
// in the tool's own form, standard error in the list forms, whose standard output is then a list
// that a checker reads whole.
inline Channel SideLineChannel(OutputFormat format) {
  return format == OutputFormat::kVorsum ? Channel::kOut : Channel::kErr;
}

// "vorsum", "gnu", "bsd" or "record"; false for anything else.
bool ParseFormatName(const SysChar* text, OutputFormat* format);

// The tag of the "TAG (name) = hex" form: MD5, SHA1, SHA256, SHA512, XXH64, XXH128, BLAKE2b, BLAKE3.
const char* BsdTag(HashType type);

// Escapes a name for a list line: "\" becomes "\\", LF "\n", CR "\r". Gives true when anything
// was escaped: such a line then starts with "\" so that a reader knows to undo it.
bool EscapeName(const SysString& name, SysString* out);

// Undoes EscapeName on line[from, to) into *out when escaped, else copies it; false on an escape
// EscapeName never writes.
bool UnescapeListName(const std::string& line, size_t from, size_t to, bool escaped, std::string* out);

// The line (with its LF) for one hashed file. vorsum: "  xxh3 <hex>: name" with name as given;
// gnu and bsd: name is the path as given or found, escaped as needed.
SysString FormatResultLine(OutputFormat format, HashType type, const SysChar* hex, const SysString& name);

enum class ListLineKind {
  kSkip,       // blank, or the totals line of the tool's own output
  kHeader,     // "<dir><sep> :": the directory of the tool's own result lines below it; "- :",
               // standard input's, names none (its name is empty)
  kEntry,      // a file with its algorithm and expected digest
  kMalformed,  // anything else
};

struct ListLine {
  ListLineKind kind = ListLineKind::kMalformed;
  HashType type = HashType::NONE;
  std::string hex;   // lower case
  std::string name;  // unescaped, UTF-8
  bool in_header_dir = false;  // the tool's own result line: name is relative to the last header
  bool assumed = false;        // a "<hex>  <name>" line whose digest's length fits several algorithms
};

// How the lines of one list without a tag part the digest from the name, as the common checkers
// read them: the first such line that reads fixes it for the list's later ones. kMarked: one blank
// (space or tab), then a text or binary marker (space or "*"), then the name, as the common tools
// write; kOneBlank: one blank, then the name, as some others write.
enum class PlainForm { kUnknown, kMarked, kOneBlank };

// The most algorithms one digest length fits.
constexpr int kMaxTypesOfLength = 2;

// The algorithms whose digests have this many hex digits, into types: the one a list is read with
// when nothing tells first (XXH3-128 for 32, SHA-256 for 64, SHA-512 for 128, the only one for the
// other lengths). Gives how many; 0 for a length no algorithm has.
int TypesOfLength(size_t digits, HashType types[kMaxTypesOfLength]);

// Reads one line (UTF-8, no line end). gnu_type is the algorithm of "<hex>  <name>" lines (their
// digest length has to fit it); NONE takes it from the length, and a length that fits several
// algorithms (see TypesOfLength) as the first of them, marked assumed for the caller to choose.
// sep is the system's path separator, which ends a header. form is the list's PlainForm, fixed by
// the first line without a tag that reads; none given, each line is read as a list's first. A
// record's line is an entry of its digest of gnu_type (none: of its first digest); a record's
// header is a comment.
ListLine ParseListLine(const std::string& line, HashType gnu_type, char sep, PlainForm* form = nullptr);

// How a listed name is shown in a check line: as it is, unless it holds a line end, then escaped
// behind a leading "\" (the common tools' rule, which keeps one line per file). Taken by value, so
// that a name moved in is never copied.
SysString ShownCheckName(SysString name);
