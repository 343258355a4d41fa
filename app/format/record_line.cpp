// Record lines: the header's words and quoted roots, a file's numbers, digests and escaped name.
#include "app/format/record_line.h"

#include <algorithm>
#include <cstring>

#include "app/format/list_format.h"

namespace {

// Turns a record's header and file lines into text and reads them back, and renders a stored time
// as a date. Writers and readers come in pairs that have to change together: Quoted with
// TakeQuoted for roots, and the two line functions with the escaping of list_format.h for names.
// The readers move one index from left to right, which TakeNumber and TakeQuoted step past what
// they took, and give up at the first thing that does not fit. Digests are raw bytes in memory and
// hex only in the text. The one state kept between calls is the table of algorithm names.
constexpr char kHeaderLead[] = "# vorsum record ";
// Digest type values are small; this bounds the search for a name, whatever types exist.
constexpr int32_t kTypeValues = 64;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The sign comes apart from the magnitude, so that INT64_MIN, whose magnitude no int64_t holds,
// can be written too. Digits are gathered last first and then put out in reverse; the do loop
// makes 0 one digit.
void AppendDecimal(SysString* out, uint64_t value, bool negative) {
  // UINT64_MAX has 20 digits, so 24 places are enough.
  SysChar digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<SysChar>('0' + value % 10);
    value /= 10;
  } while (value);
  if (negative) out->push_back('-');
  while (n) out->push_back(digits[--n]);
}

// Decimal digits from at into *value (at most max); false when there are none or they overflow.
bool TakeNumber(const std::string& s, size_t* at, uint64_t max, uint64_t* value) {
  uint64_t v = 0;
  const size_t start = *at;
  for (; *at < s.size() && s[*at] >= '0' && s[*at] <= '9'; ++*at) {
    const uint64_t d = static_cast<uint64_t>(s[*at] - '0');
    // Tests v * 10 + d > max without computing it, since that could wrap. With max 255 and v 25, a
    // 5 passes (25 > 25 is false) and a 6 is refused (25 > 24). max has to be at least 9, or max -
    // d would wrap.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return *at > start;
}

// Escaping line ends keeps the header on one line, and escaping quotes lets TakeQuoted find the
// real end: a"b becomes "a\"b".
std::string Quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    const char* e = c == '\\' ? "\\\\" : c == '"' ? "\\\"" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
    if (e)
      q += e;
    else
      q.push_back(c);
  }
  return q + "\"";
}

// A quoted root from at (on its opening quote) up to its closing one; false when it is not closed
// or holds an escape Quoted never writes.
bool TakeQuoted(const std::string& s, size_t* at, std::string* out) {
  out->clear();
  for (size_t k = *at + 1; k < s.size(); ++k) {
    if (s[k] == '"') {
      *at = k + 1;
      return true;
    }
    if (s[k] != '\\') {
      out->push_back(s[k]);
      continue;
    }
    // A backslash that ends the line has nothing to escape.
    if (++k == s.size()) return false;
    switch (s[k]) {
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      default: return false;
    }
  }
  // *at still stands on the opening quote here, which is how ParseRecordHeader sees that the line
  // was not read to its end.
  return false;
}

}  // namespace

// Narrows the name one character at a time, which is right only while algorithm names are ASCII.
std::string RecordAlgorithmName(HashType type) {
  std::string name;
  for (const SysChar* n = HashTypeName(type); *n; ++n) name.push_back(static_cast<char>(*n));
  return name;
}

HashType RecordAlgorithmOf(const std::string& name) {
  // Every line names its digests: the names are made once.
  static const std::vector<std::pair<std::string, HashType>> names = [] {
    std::vector<std::pair<std::string, HashType>> known;
    // Values that are no type are passed over by their size, so DigestSize must give nothing above
    // 0 for them. A type valued kTypeValues or more would be written by name but not found when
    // read.
    for (int32_t t = 1; t < kTypeValues; ++t)
      if (DigestSize(static_cast<HashType>(t)) > 0)
        known.emplace_back(RecordAlgorithmName(static_cast<HashType>(t)), static_cast<HashType>(t));
    return known;
  }();
  for (const auto& n : names)
    if (n.first == name) return n.second;
  return HashType::NONE;
}

std::string FormatRecordHeader(const RecordHeader& header) {
  std::string line = kHeaderLead + std::to_string(kRecordVersion) + " digests=";
  for (size_t k = 0; k < header.algorithms.size(); ++k)
    line += (k ? "," : "") + RecordAlgorithmName(header.algorithms[k]);
  if (header.recursive) line += " --recur";
  // Written even without roots, because ParseRecordHeader refuses a header that lacks it.
  line += " --";
  for (const std::string& root : header.roots) line += " " + Quoted(root);
  return line;
}

bool ParseRecordHeader(const std::string& line, RecordHeader* header, std::string* why) {
  *header = RecordHeader();
  // sizeof counts the closing NUL, which the line does not hold.
  const size_t lead = sizeof kHeaderLead - 1;
  if (line.compare(0, lead, kHeaderLead) != 0) {
    *why = "is not a record: its first line is no record header";
    return false;
  }
  size_t at = lead;
  uint64_t version = 0;
  if (!TakeNumber(line, &at, UINT32_MAX, &version) || version != kRecordVersion) {
    *why = "is a record of a version this tool does not read (it reads version " + std::to_string(kRecordVersion) + ")";
    return false;
  }
  bool roots = false;
  while (at < line.size()) {
    if (line[at] != ' ') break;
    const size_t start = ++at;
    if (roots) {
      std::string root;
      if (at >= line.size() || line[at] != '"' || !TakeQuoted(line, &at, &root)) break;
      header->roots.push_back(std::move(root));
      continue;
    }
    // npos is larger than any size, so the last word ends with the line.
    const size_t end = std::min(line.find(' ', start), line.size());
    const std::string word = line.substr(start, end - start);
    at = end;
    if (word == "--") {
      roots = true;
    } else if (word == "--recur") {
      header->recursive = true;
    } else if (word.compare(0, 8, "digests=") == 0 && header->algorithms.empty()) {
      // The <= lets an empty last name through to the lookup, so that "digests=" and
      // "digests=md5," are refused instead of passing as complete.
      for (size_t from = 8; from <= word.size();) {
        const size_t comma = std::min(word.find(',', from), word.size());
        const std::string name = word.substr(from, comma - from);
        const HashType type = RecordAlgorithmOf(name);
        if (type == HashType::NONE) {
          *why = "names a digest this tool does not know: \"" + name + "\"";
          return false;
        }
        for (HashType had : header->algorithms) {
          if (had != type) continue;
          *why = "names the digest " + name + " twice";
          return false;
        }
        header->algorithms.push_back(type);
        from = comma + 1;
      }
    } else {
      *why = "holds a word its header should not: \"" + word + "\"";
      return false;
    }
  }
  // Text left over means the loop stopped at a missing space or a bad root.
  if (at < line.size() || !roots) {
    *why = "has a header that is cut short or holds a root that is not quoted";
    return false;
  }
  if (header->algorithms.empty()) {
    *why = "names no digest in its header";
    return false;
  }
  return true;
}

SysString FormatRecordLine(uint64_t size, int64_t mtime_ns, const std::vector<HashType>& types,
                           const std::string& digests, const SysString& name) {
  SysString shown;
  const bool escaped = EscapeName(name, &shown);
  SysString line;
  line.reserve(48 + 2 * digests.size() + shown.size());
  if (escaped) line += '\\';
  AppendDecimal(&line, size, false);
  line += ' ';
  // The magnitude of INT64_MIN is one past INT64_MAX: taken apart without overflow.
  AppendDecimal(&line, mtime_ns < 0 ? uint64_t(-(mtime_ns + 1)) + 1 : uint64_t(mtime_ns), mtime_ns < 0);
  size_t at = 0;
  for (HashType type : types) {
    line += ' ';
    line += HashTypeName(type);
    line += ':';
    // Limits the read to the bytes digests still has, so at never passes its end.
    const size_t n = std::min(static_cast<size_t>(DigestSize(type)), digests.size() - std::min(at, digests.size()));
    for (char c : HexDigits(digests.data() + at, n)) line += static_cast<SysChar>(c);
    at += n;
  }
  return line + SYS_TEXT("  ") + shown;
}

// On false, f may already hold part of the line, so callers should use it only after true.
bool ParseRecordLine(const std::string& line, RecordFields* f) {
  size_t at = 0;
  const bool escaped = !line.empty() && line[0] == '\\';
  if (escaped) ++at;
  uint64_t magnitude = 0;
  if (!TakeNumber(line, &at, UINT64_MAX, &f->size) || at >= line.size() || line[at++] != ' ') return false;
  const bool negative = at < line.size() && line[at] == '-';
  if (negative) ++at;
  if (!TakeNumber(line, &at, negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX}, &magnitude)) return false;
  // Negating magnitude - 1 and then taking off 1 reaches INT64_MIN without overflow: 2^63 gives
  // -(2^63 - 1) - 1. A "-0" is read as 0.
  f->mtime_ns = !negative ? static_cast<int64_t>(magnitude) : magnitude ? -static_cast<int64_t>(magnitude - 1) - 1 : 0;
  f->types.clear();
  f->digests.clear();
  // Each digest follows one space; the name follows two.
  while (at + 1 < line.size() && line[at] == ' ' && line[at + 1] != ' ') {
    const size_t colon = line.find(':', ++at);
    if (colon == std::string::npos) return false;
    const HashType type = RecordAlgorithmOf(line.substr(at, colon - at));
    const size_t digits = static_cast<size_t>(2 * DigestSize(type));
    // Checked before the digits are read, so that the loop below stays inside the line.
    if (type == HashType::NONE || line.size() < colon + 1 + digits) return false;
    for (size_t k = colon + 1; k < colon + 1 + digits; k += 2) {
      const int hi = HexValue(line[k]), lo = HexValue(line[k + 1]);
      if (hi < 0 || lo < 0) return false;
      f->digests.push_back(static_cast<char>(hi << 4 | lo));
    }
    f->types.push_back(type);
    at = colon + 1 + digits;
  }
  // Needs at least one digest and a name that is not empty. A digest with too many digits also
  // ends here, as no two spaces follow it. Further spaces belong to the name.
  if (f->types.empty() || at + 2 >= line.size() || line.compare(at, 2, "  ") != 0) return false;
  return UnescapeListName(line, at + 2, line.size(), escaped, &f->name);
}

std::string HexDigits(const char* bytes, size_t n) {
  static const char hex[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (size_t k = 0; k < n; ++k) {
    // A plain char may be signed, and a byte from 0x80 up would then give a negative index.
    const unsigned char b = static_cast<unsigned char>(bytes[k]);
    s[2 * k] = hex[b >> 4];
    s[2 * k + 1] = hex[b & 15];
  }
  return s;
}

std::string FormatRecordTime(int64_t ns) {
  // Whole seconds rounded down, so that a time before 1970 keeps a fraction that counts forward.
  int64_t secs = ns / 1000000000, frac = ns % 1000000000;
  // Division rounds toward zero, so -1 ns gives 0 s and -1 ns, put right here to -1 s and
  // 999999999 ns. The same step for days below makes it 23:59:59.999999999 on 1969-12-31.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  int64_t days = secs / 86400, rest = secs % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // The civil date of a day count from 1970-01-01, in eras of 400 years that start on 1 March.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The year within the era, with its leap days taken out. For 1970-01-01, z is 719468, era 4, doe
  // 135080 and yoe 369.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Days since 1 March, so that a leap day comes last in its year and shifts no other month; 306
  // in the example.
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March as 0: 306 gives 10, which becomes January, day 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February end a year begun in March, so they belong to the next civil one: 369 +
  // 1600 + 1 = 1970.
  const int64_t year = yoe + era * 400 + (month <= 2);
  return TempFormat("%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%09lldZ", static_cast<long long>(year),
                    static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                    static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60),
                    static_cast<long long>(frac));
}
