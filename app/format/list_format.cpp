// The list forms: formatting of result lines, escaping of names, and parsing of saved lists.
#include "app/format/list_format.h"

#include <cstring>

#include "app/format/record_line.h"

namespace {

struct TypeNames {
  HashType type;
  const char* tag;    // the "TAG (name) = hex" form
  const char* own;    // the tool's own result line
};

const TypeNames kTypes[] = {
    {HashType::MD5, "MD5", "md5"},           {HashType::SHA1, "SHA1", "sha1"},
    {HashType::SHA256, "SHA256", "sha256"},  {HashType::SHA512, "SHA512", "sha512"},
    {HashType::XXHASH, "XXH64", "xxhash"},   {HashType::XXH3, "XXH128", "xxh3"},
    {HashType::BLAKE2B, "BLAKE2b", "blake2b"}, {HashType::BLAKE3, "BLAKE3", "blake3"},
};

bool Same(const SysChar* a, const char* b) {
  while (*a && *a == static_cast<SysChar>(*b)) ++a, ++b;
  return *a == static_cast<SysChar>(*b);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// hex holds exactly 2 × DigestSize(type) hex digits: lowered into *out.
bool TakeHex(const std::string& hex, HashType type, std::string* out) {
  if (type == HashType::NONE || hex.size() != static_cast<size_t>(2 * DigestSize(type))) return false;
  out->clear();
  for (char c : hex) {
    if (HexValue(c) < 0) return false;
    out->push_back(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
  }
  return true;
}

}  // namespace

// The name is copied once, however long; an escape not known makes its line malformed.
bool UnescapeListName(const std::string& line, size_t from, size_t to, bool escaped, std::string* out) {
  if (!escaped) {
    out->assign(line, from, to - from);
    return true;
  }
  out->clear();
  out->reserve(to - from);
  for (size_t k = from; k < to; ++k) {
    if (line[k] != '\\') {
      out->push_back(line[k]);
      continue;
    }
    if (++k == to) return false;
    switch (line[k]) {
      case '\\': out->push_back('\\'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      default: return false;
    }
  }
  return true;
}

namespace {

bool StartsWith(const std::string& s, size_t at, const char* word) {
  return s.compare(at, std::strlen(word), word) == 0;
}

// "  <own name> <<hex>>: <name>"
bool ParseOwnLine(const std::string& line, ListLine* r) {
  if (!StartsWith(line, 0, "  ")) return false;
  for (const TypeNames& t : kTypes) {
    const std::string lead = std::string("  ") + t.own + " <";
    if (!StartsWith(line, 0, lead.c_str())) continue;
    const size_t end = line.find(">: ", lead.size());
    if (end == std::string::npos || end + 3 >= line.size()) return false;
    if (!TakeHex(line.substr(lead.size(), end - lead.size()), t.type, &r->hex)) return false;
    r->type = t.type;
    r->name = line.substr(end + 3);
    r->in_header_dir = true;
    return true;
  }
  return false;
}

// Spaces and tabs: what may stand before a digest or a tag, and around a tag line's "=".
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

size_t SkipBlanks(const std::string& line, size_t at) {
  while (at < line.size() && IsBlank(line[at])) ++at;
  return at;
}

// "[\]TAG (<name>) = <hex>" from at (after any leading blanks). As the common checkers read it:
// one space or none before "(", the name up to the line's last ")", blanks or none around "=",
// and the digest up to the line's end; the name may be empty (a file that is not there).
bool ParseTagLine(const std::string& line, size_t at, ListLine* r) {
  const bool escaped = at < line.size() && line[at] == '\\';
  if (escaped) ++at;
  for (const TypeNames& t : kTypes) {
    if (!StartsWith(line, at, t.tag)) continue;
    size_t open = at + std::strlen(t.tag);
    if (open < line.size() && line[open] == ' ') ++open;
    if (open >= line.size() || line[open] != '(') continue;  // another tag may start alike
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close <= open) return false;
    size_t eq = SkipBlanks(line, close + 1);
    if (eq >= line.size() || line[eq] != '=') return false;
    if (!TakeHex(line.substr(SkipBlanks(line, eq + 1)), t.type, &r->hex)) return false;
    if (!UnescapeListName(line, open + 1, close, escaped, &r->name)) return false;
    r->type = t.type;
    return true;
  }
  return false;
}

// Every algorithm, those of one digest length in the order a list is read with them when nothing
// tells: the first of each length is the one that length meant before a second had it.
const HashType kByLength[] = {HashType::XXHASH, HashType::XXH3,   HashType::MD5,    HashType::SHA1,
                              HashType::SHA256, HashType::BLAKE3, HashType::SHA512, HashType::BLAKE2B};

// "[\]<hex><blank>[<marker>]<name>" from at (after any leading blanks): the digest, one space or
// tab, then in the marked form a space or "*" (text or binary marker), then the name, which is
// never empty. A list's first such line is marked when a marker and a name follow its blank, and
// fixes *form for the others.
bool ParsePlainLine(const std::string& line, size_t at, HashType type, PlainForm* form, ListLine* r) {
  const bool escaped = at < line.size() && line[at] == '\\';
  if (escaped) ++at;
  if (type == HashType::NONE) {
    // The algorithm whose digest has this many hex digits; of several, the first for now.
    const size_t blank = line.find_first_of(" \t", at);
    if (blank == std::string::npos) return false;
    HashType types[kMaxTypesOfLength];
    const int n = TypesOfLength(blank - at, types);
    if (n == 0) return false;
    type = types[0];
    r->assumed = n > 1;
  }
  const size_t len = static_cast<size_t>(2 * DigestSize(type));
  size_t name = at + len + 1;
  if (len == 0 || line.size() <= name || !IsBlank(line[at + len])) return false;
  const bool marker = line[name] == ' ' || line[name] == '*';
  PlainForm is = *form;
  if (is == PlainForm::kUnknown) is = marker && name + 1 < line.size() ? PlainForm::kMarked : PlainForm::kOneBlank;
  if (is == PlainForm::kMarked && (!marker || ++name == line.size())) return false;
  if (!TakeHex(line.substr(at, len), type, &r->hex)) return false;
  if (!UnescapeListName(line, name, line.size(), escaped, &r->name)) return false;
  r->type = type;
  *form = is;
  return true;
}

// A record's line: the entry of its digest of type, or of its first one when type is NONE.
bool ParseRecordEntry(const std::string& line, HashType type, ListLine* r) {
  RecordFields f;
  if (!ParseRecordLine(line, &f)) return false;
  size_t at = 0, k = 0;
  for (; k < f.types.size() && type != HashType::NONE && f.types[k] != type; ++k) at += static_cast<size_t>(DigestSize(f.types[k]));
  if (k == f.types.size()) return false;
  r->hex = HexDigits(f.digests.data() + at, static_cast<size_t>(DigestSize(f.types[k])));
  r->type = f.types[k];
  r->name = std::move(f.name);
  return true;
}

}  // namespace

bool ParseFormatName(const SysChar* text, OutputFormat* format) {
  if (Same(text, "vorsum")) *format = OutputFormat::kVorsum;
  else if (Same(text, "gnu")) *format = OutputFormat::kGnu;
  else if (Same(text, "bsd")) *format = OutputFormat::kBsd;
  else if (Same(text, "record")) *format = OutputFormat::kRecord;
  else return false;
  return true;
}

const char* BsdTag(HashType type) {
  for (const TypeNames& t : kTypes)
    if (t.type == type) return t.tag;
  return "NONE";
}

bool EscapeName(const SysString& name, SysString* out) {
  if (name.find_first_of(SYS_TEXT("\\\n\r")) == SysString::npos) {  // most names: copied whole
    *out = name;
    return false;
  }
  out->clear();
  bool escaped = false;
  for (SysChar c : name) {
    const char* e = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
    if (!e) {
      out->push_back(c);
      continue;
    }
    escaped = true;
    out->push_back(static_cast<SysChar>(e[0]));
    out->push_back(static_cast<SysChar>(e[1]));
  }
  return escaped;
}

SysString FormatResultLine(OutputFormat format, HashType type, const SysChar* hex, const SysString& name) {
  if (format == OutputFormat::kVorsum)
    return SysString(SYS_TEXT("  ")) + HashTypeName(type) + SYS_TEXT(" <") + hex + SYS_TEXT(">: ") + name +
           SYS_TEXT("\n");
  SysString shown;
  const bool escaped = EscapeName(name, &shown);
  SysString line = escaped ? SYS_TEXT("\\") : SYS_TEXT("");
  if (format == OutputFormat::kGnu) return line + hex + SYS_TEXT("  ") + shown + SYS_TEXT("\n");
  for (const char* t = BsdTag(type); *t; ++t) line.push_back(static_cast<SysChar>(*t));
  return line + SYS_TEXT(" (") + shown + SYS_TEXT(") = ") + hex + SYS_TEXT("\n");
}

int TypesOfLength(size_t digits, HashType types[kMaxTypesOfLength]) {
  int n = 0;
  for (HashType t : kByLength)
    if (static_cast<size_t>(2 * DigestSize(t)) == digits && n < kMaxTypesOfLength) types[n++] = t;
  return n;
}

ListLine ParseListLine(const std::string& line, HashType gnu_type, char sep, PlainForm* form) {
  ListLine r;
  PlainForm first = PlainForm::kUnknown;
  if (!form) form = &first;
  // The common checkers skip empty lines and comments ("#" first), but not a line of blanks.
  const size_t at = SkipBlanks(line, 0);
  if (line.empty() || line[0] == '#' ||
      (StartsWith(line, 0, "Total: ") && line.find("files, ") != std::string::npos)) {
    r.kind = ListLineKind::kSkip;
  } else if (ParseRecordEntry(line, gnu_type, &r) || ParseOwnLine(line, &r) || ParseTagLine(line, at, &r) ||
             ParsePlainLine(line, at, gnu_type, form, &r)) {
    r.kind = ListLineKind::kEntry;
  } else if (line == "- :") {
    // Standard input's own header: the result lines under it name no directory.
    r.kind = ListLineKind::kHeader;
  } else if (line.size() >= 3 && line.compare(line.size() - 2, 2, " :") == 0 && line[line.size() - 3] == sep) {
    r.kind = ListLineKind::kHeader;
    r.name = line.substr(0, line.size() - 2);  // with its separator, ready for a name
  } else {
    r = ListLine();
  }
  return r;
}

SysString ShownCheckName(SysString name) {
  if (name.find('\n') == SysString::npos) return name;
  SysString shown;
  EscapeName(name, &shown);
  return SYS_TEXT("\\") + shown;
}
