// Fuzz target: any name (any bytes but NUL, as Linux names are) with any digest, written in each list
// form (a record's line too) into one list and read back through the line splitter, gives the same
// name and digest.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/format/list_format.h"
#include "app/format/record_line.h"
#include "app/input/list_source.h"
#include "app/lists/plain_type.h"
#include "fuzz_check.h"

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const HashType type = kTypes[in.ConsumeIntegralInRange<size_t>(0, kTypeCount - 1)];
  const std::string hex = Hex(in.ConsumeBytes<uint8_t>(static_cast<size_t>(DigestSize(type))));
  if (hex.size() != static_cast<size_t>(2 * DigestSize(type))) return 0;
  const bool mark = in.ConsumeBool();
  const uint8_t crlf = in.ConsumeIntegral<uint8_t>();  // which lines end in CR LF
  const size_t chunk = in.ConsumeIntegralInRange<size_t>(1, 64);
  std::string name = in.ConsumeRemainingBytesAsString();
  name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
  if (name.empty()) return 0;

  // The tool's own lines name files unescaped: a name holding a line end cannot come back from one.
  const bool own = name.find('\n') == std::string::npos && name.back() != '\r';
  std::vector<OutputFormat> forms = {OutputFormat::kGnu, OutputFormat::kBsd};
  if (own) forms.push_back(OutputFormat::kVorsum);
  std::string list = mark ? "\xEF\xBB\xBF" : "";
  for (size_t k = 0; k < forms.size(); ++k) {
    std::string line = FormatResultLine(forms[k], type, hex.c_str(), name);
    FUZZ_CHECK(line.back() == '\n' && line.find('\n') == line.size() - 1);
    if (crlf >> k & 1) line.insert(line.size() - 1, "\r");
    list += line;
  }
  // A record's line, its size and time made from what the input already gave.
  const uint64_t file_size = name.size() * 1000003u;
  const int64_t mtime = (crlf & 1 ? -1 : 1) * static_cast<int64_t>(name.size()) * 999999937;
  std::string raw;
  for (size_t k = 0; k < hex.size(); k += 2) raw.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  list += FormatRecordLine(file_size, mtime, {type}, raw, name) + (crlf >> 7 ? "\r\n" : "\n");

  // Read as a list arrives: in pieces, each record taken as soon as it is whole.
  RecordSplitter splitter(RecordForm::kLines);
  std::vector<ListRecord> records;
  ListRecord record;
  for (size_t at = 0; at < list.size(); at += chunk) {
    const size_t n = std::min(chunk, list.size() - at);
    std::copy(list.begin() + static_cast<std::ptrdiff_t>(at), list.begin() + static_cast<std::ptrdiff_t>(at + n),
              splitter.Room(n));
    splitter.Commit(n);
    while (splitter.Next(&record, false)) records.push_back(record);
  }
  while (splitter.Next(&record, true)) records.push_back(record);
  FUZZ_CHECK(records.size() == forms.size() + 1);
  RecordFields fields;
  FUZZ_CHECK(ParseRecordLine(records.back().text, &fields));
  FUZZ_CHECK(fields.size == file_size && fields.mtime_ns == mtime && fields.name == name && fields.digests == raw &&
             fields.types == std::vector<HashType>{type});

  // A plain line is read with the algorithm given and without one (by its length; of several, as
  // a list named for the algorithm tells a check).
  const PlainTypeChoice named(type == HashType::MD5       ? "MD5SUMS"
                              : type == HashType::BLAKE2B ? "B2SUMS"
                              : type == HashType::BLAKE3  ? "B3SUMS"
                                                          : "list");
  for (size_t k = 0; k < records.size(); ++k) {
    FUZZ_CHECK(!records[k].holds_nul);
    for (HashType given : {type, HashType::NONE}) {
      ListLine r = ParseListLine(records[k].text, given, '/');
      if (r.assumed) r.type = named.TypeFor(r.hex.size());
      FUZZ_CHECK(r.kind == ListLineKind::kEntry);
      FUZZ_CHECK(r.type == type);
      FUZZ_CHECK(r.hex == hex);
      FUZZ_CHECK(r.name == name);
      FUZZ_CHECK(r.in_header_dir == (k < forms.size() && forms[k] == OutputFormat::kVorsum));
    }
  }

  // A check line shows the name unchanged unless it holds a line feed; then escaped behind a "\",
  // which reads back as the name.
  const std::string shown = ShownCheckName(name);
  FUZZ_CHECK(shown.find('\n') == std::string::npos);
  if (name.find('\n') == std::string::npos) {
    FUZZ_CHECK(shown == name);
  } else {
    FUZZ_CHECK(shown[0] == '\\');
    const ListLine r = ParseListLine("\\" + hex + "  " + shown.substr(1), type, '/');
    FUZZ_CHECK(r.kind == ListLineKind::kEntry && r.name == name);
  }
  return 0;
}
