// The list forms: formatting of result lines, escaping of names, and parsing of saved lists.
#include "app/list_format.h"

#include <cstring>

#include "support/path.h"

namespace {

// One row serves both directions: BsdTag prints the tag that ParseTagLine looks for, so changing a
// tag also changes which saved lists can be read back.
struct TypeNames {
  HashType type;
  const char* tag;    // the "TAG (name) = hex" form
  const char* own;    // the tool's own result line
};

const TypeNames kTypes[] = {
    {HashType::MD5, "MD5", "md5"},           {HashType::SHA1, "SHA1", "sha1"},
    {HashType::SHA256, "SHA256", "sha256"},  {HashType::SHA512, "SHA512", "sha512"},
    {HashType::XXHASH, "XXH64", "xxhash"},   {HashType::XXH3, "XXH128", "xxh3"},
};

// Stops at the first difference or at the end of a, so b is not read past its terminator. The last
// comparison holds only if both ended together: "gnu" against "gn" stops at 'u' and fails.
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
  // The exact length matters as much as the digits: an MD5 digest is 16 bytes, so 31 or 33 digits
  // are refused. On a bad digit further on, out keeps the digits before it, so callers must not
  // use it after false.
  if (type == HashType::NONE || hex.size() != static_cast<size_t>(2 * DigestSize(type))) return false;
  out->clear();
  for (char c : hex) {
    if (HexValue(c) < 0) return false;
    out->push_back(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
  }
  return true;
}

// The name line[from, to) into *out, with EscapeName undone when escaped; false on an escape it does
// not know, which makes the line malformed. The name is copied once, however long.
bool TakeName(const std::string& line, size_t from, size_t to, bool escaped, std::string* out) {
  // Without the mark at the start of the line a backslash is an ordinary character of the name.
  if (!escaped) {
    out->assign(line, from, to - from);
    return true;
  }
  out->clear();
  // Undoing escapes only shortens the name, so the raw length is room enough.
  out->reserve(to - from);
  for (size_t k = from; k < to; ++k) {
    if (line[k] != '\\') {
      out->push_back(line[k]);
      continue;
    }
    // Steps onto the escaped character; a backslash that ends the name has none, and the line is
    // malformed.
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

// at must not exceed the length of s, or compare throws. Callers pass 1 only after seeing a
// backslash at 0.
bool StartsWith(const std::string& s, size_t at, const char* word) {
  return s.compare(at, std::strlen(word), word) == 0;
}

// "  <own name> <<hex>>: <name>"
bool ParseOwnLine(const std::string& line, ListLine* r) {
  if (!StartsWith(line, 0, "  ")) return false;
  for (const TypeNames& t : kTypes) {
    const std::string lead = std::string("  ") + t.own + " <";
    if (!StartsWith(line, 0, lead.c_str())) continue;
    // The first ">: " is the right one: hex cannot hold it, while a name may.
    const size_t end = line.find(">: ", lead.size());
    if (end == std::string::npos || end + 3 >= line.size()) return false;
    if (!TakeHex(line.substr(lead.size(), end - lead.size()), t.type, &r->hex)) return false;
    r->type = t.type;
    // Taken raw, since FormatResultLine does not escape names in this form.
    r->name = line.substr(end + 3);
    r->in_header_dir = true;
    return true;
  }
  return false;
}

// "[\]TAG (<name>) = <hex>"
bool ParseTagLine(const std::string& line, ListLine* r) {
  const bool escaped = !line.empty() && line[0] == '\\';
  const size_t at = escaped ? 1 : 0;
  for (const TypeNames& t : kTypes) {
    const std::string lead = std::string(t.tag) + " (";
    if (!StartsWith(line, at, lead.c_str())) continue;
    // Searched from the end, because the name may itself hold ") = " and the digest cannot: "MD5
    // (a) = b) = <hex>" gives the name "a) = b".
    const size_t end = line.rfind(") = ");
    if (end == std::string::npos || end < at + lead.size()) return false;
    if (!TakeHex(line.substr(end + 4), t.type, &r->hex)) return false;
    if (end == at + lead.size() || !TakeName(line, at + lead.size(), end, escaped, &r->name)) return false;
    r->type = t.type;
    return true;
  }
  return false;
}

// The algorithm whose digest has this many hex digits; 32 fit two of them.
HashType TypeOfLength(size_t digits, HashType type_for_32) {
  switch (digits) {
    case 16: return HashType::XXHASH;
    case 32: return type_for_32;
    case 40: return HashType::SHA1;
    case 64: return HashType::SHA256;
    case 128: return HashType::SHA512;
    default: return HashType::NONE;
  }
}

// "[\]<hex>  <name>" or "[\]<hex> *<name>"
bool ParsePlainLine(const std::string& line, HashType type, HashType type_for_32, ListLine* r) {
  const bool escaped = !line.empty() && line[0] == '\\';
  const size_t at = escaped ? 1 : 0;
  if (type == HashType::NONE) {
    const size_t space = line.find(' ', at);
    if (space == std::string::npos) return false;
    type = TypeOfLength(space - at, type_for_32);
    // Both MD5 and XXH128 have 32 digits, so here the type is the caller's choice and not read
    // from the line.
    r->assumed = space - at == 32;
  }
  // The length test comes before the two separators are indexed, and leaves at least one character
  // for the name: an escaped MD5 line needs 1 + 32 + 3 = 36.
  const size_t len = static_cast<size_t>(2 * DigestSize(type));
  if (len == 0 || line.size() < at + len + 3 || line[at + len] != ' ' ||
      (line[at + len + 1] != ' ' && line[at + len + 1] != '*'))
    return false;
  if (!TakeHex(line.substr(at, len), type, &r->hex)) return false;
  if (!TakeName(line, at + len + 2, line.size(), escaped, &r->name)) return false;
  r->type = type;
  return true;
}

}  // namespace

// On false, format is left as it was.
bool ParseFormatName(const SysChar* text, OutputFormat* format) {
  if (Same(text, "vorsum")) *format = OutputFormat::kVorsum;
  else if (Same(text, "gnu")) *format = OutputFormat::kGnu;
  else if (Same(text, "bsd")) *format = OutputFormat::kBsd;
  else return false;
  return true;
}

const char* BsdTag(HashType type) {
  for (const TypeNames& t : kTypes)
    if (t.type == type) return t.tag;
  return "NONE";
}

// The inverse of TakeName. Backslashes are doubled too, so that a backslash followed by n in a
// name stays distinct from a newline. out is filled even when nothing needed escaping, and must
// not be name itself, since it is cleared first.
bool EscapeName(const SysString& name, SysString* out) {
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
  // The mark goes at the start of the line, before hex or tag, where the parsers look for it.
  SysString line = escaped ? SYS_TEXT("\\") : SYS_TEXT("");
  if (format == OutputFormat::kGnu) return line + hex + SYS_TEXT("  ") + shown + SYS_TEXT("\n");
  for (const char* t = BsdTag(type); *t; ++t) line.push_back(static_cast<SysChar>(*t));
  return line + SYS_TEXT(" (") + shown + SYS_TEXT(") = ") + hex + SYS_TEXT("\n");
}

ListLine ParseListLine(const std::string& line, HashType gnu_type, char sep, HashType type_for_32) {
  ListLine r;
  if (line.find_first_not_of(" \t") == std::string::npos ||
      (StartsWith(line, 0, "Total: ") && line.find("files, ") != std::string::npos)) {
    r.kind = ListLineKind::kSkip;
  } else if (ParseOwnLine(line, &r) || ParseTagLine(line, &r) || ParsePlainLine(line, gnu_type, type_for_32, &r)) {
    // Entries are tried before headers, so a plain line whose name ends in "/ :" stays an entry.
    r.kind = ListLineKind::kEntry;
  } else if (line == "- :") {
    // Standard input's own header: the result lines under it name no directory.
    r.kind = ListLineKind::kHeader;
  } else if (line.size() >= 3 && line.compare(line.size() - 2, 2, " :") == 0 && line[line.size() - 3] == sep) {
    r.kind = ListLineKind::kHeader;
    r.name = line.substr(0, line.size() - 2);  // with its separator, ready for a name
  } else {
    // A parser that gave up may have left digits or the assumed flag in r, so an unrecognised line
    // starts afresh.
    r = ListLine();
  }
  return r;
}

HashType TypeFor32Digits(const SysString& list_name) {
  // Only the name's last part: a folder called md5 says nothing about the lists in it.
  size_t start = list_name.find_last_of(SYS_TEXT("/") PATH_SEP_TEXT);
  start = start == SysString::npos ? 0 : start + 1;
  std::string lower;
  for (size_t k = start; k < list_name.size(); ++k) {
    const SysChar c = list_name[k];
    // Other characters become '_' because narrowing a wide one could forge a letter: U+016D cut to
    // a byte is 'm'.
    const bool ascii = static_cast<unsigned>(c) < 0x80;
    lower.push_back(!ascii ? '_' : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
  }
  return lower.find("md5") != std::string::npos ? HashType::MD5 : HashType::XXH3;
}

SysString ShownCheckName(SysString name) {
  // Only a newline brings on escaping here; a name with just backslashes or carriage returns is
  // shown as it is. Past this test something is certain to be escaped, so the mark is added
  // without asking EscapeName.
  if (name.find('\n') == SysString::npos) return name;
  SysString shown;
  EscapeName(name, &shown);
  return SYS_TEXT("\\") + shown;
}
