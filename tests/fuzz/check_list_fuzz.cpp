// Fuzz target: a whole check list of any bytes, split into lines and read in every way a check reads
// one (each line alone, and the lines in turn as one list, whose first untagged line fixes how the
// others read). Every line is skipped, a header, an entry or counted as improperly formatted, and
// an entry written back in each list form reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/format/list_format.h"
#include "app/input/list_source.h"
#include "fuzz_check.h"

namespace {

bool IsLowerHex(const std::string& s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Empty lines and comments; a line of blanks is not skipped.
bool Skipped(const std::string& s) { return s.empty() || s[0] == '#'; }

// The entry written as a line of form (without its line end) and read back as a check reads it.
void ReadsBackTheSame(const ListLine& e, OutputFormat form, char sep) {
  std::string line = FormatResultLine(form, e.type, e.hex.c_str(), e.name);
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  line.pop_back();
  FUZZ_CHECK(line.find('\n') == std::string::npos);
  const ListLine back = ParseListLine(line, e.type, sep);
  FUZZ_CHECK(back.kind == ListLineKind::kEntry);
  FUZZ_CHECK(back.type == e.type);
  FUZZ_CHECK(back.hex == e.hex);
  FUZZ_CHECK(back.name == e.name);
  FUZZ_CHECK(back.in_header_dir == (form == OutputFormat::kVorsum));
}

void CheckLine(const std::string& text, HashType gnu_type, char sep, PlainForm* form = nullptr) {
  const ListLine r = ParseListLine(text, gnu_type, sep, form);
  HashType of_length[kMaxTypesOfLength];
  const int fit = TypesOfLength(r.hex.size(), of_length);
  switch (r.kind) {
    case ListLineKind::kSkip:
      FUZZ_CHECK(Skipped(text) || (text.compare(0, 7, "Total: ") == 0 && text.find("files, ") != std::string::npos));
      break;
    case ListLineKind::kHeader:
      // A directory's header ends in the separator; standard input's, "- :", names none.
      FUZZ_CHECK((!r.name.empty() && r.name.back() == sep && text == r.name + " :") ||
                 (r.name.empty() && text == "- :"));
      break;
    case ListLineKind::kMalformed:
      FUZZ_CHECK(r.type == HashType::NONE && r.hex.empty() && r.name.empty() && !r.in_header_dir && !r.assumed);
      break;
    case ListLineKind::kEntry:
      FUZZ_CHECK(DigestSize(r.type) > 0);
      FUZZ_CHECK(r.hex.size() == static_cast<size_t>(2 * DigestSize(r.type)) && IsLowerHex(r.hex));
      // Of several algorithms of its length, an untagged line without an option reads as the first.
      FUZZ_CHECK(!r.assumed || (gnu_type == HashType::NONE && fit > 1 && r.type == of_length[0]));
      if (r.name.empty()) {
        // Only a tag line names nothing ("TAG () = <hex>"), and only that form writes it back.
        FUZZ_CHECK(!r.in_header_dir && !r.assumed);
        ReadsBackTheSame(r, OutputFormat::kBsd, sep);
      } else if (r.in_header_dir) {
        // The tool's own lines name files unescaped, so only that form gives the name back.
        ReadsBackTheSame(r, OutputFormat::kVorsum, sep);
      } else {
        ReadsBackTheSame(r, OutputFormat::kGnu, sep);
        ReadsBackTheSame(r, OutputFormat::kBsd, sep);
      }
      break;
    default:
      FUZZ_CHECK(false);  // a line of no known kind
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RecordSplitter splitter(RecordForm::kLines);
  char* room = splitter.Room(size);
  for (size_t k = 0; k < size; ++k) room[k] = static_cast<char>(data[k]);
  splitter.Commit(size);
  ListRecord record;
  uint64_t lines = 0;
  PlainForm form = PlainForm::kUnknown;
  while (splitter.Next(&record, true)) {
    FUZZ_CHECK(record.number == ++lines);
    FUZZ_CHECK(record.text.find('\n') == std::string::npos);
    FUZZ_CHECK(record.holds_nul == (record.text.find('\0') != std::string::npos));
    if (record.holds_nul) continue;  // a check counts it as improperly formatted unread
    CheckLine(record.text, HashType::NONE, '/');
    CheckLine(record.text, HashType::NONE, '\\');
    for (HashType t : kTypes) CheckLine(record.text, t, '/');
    CheckLine(record.text, HashType::NONE, '/', &form);
  }
  return 0;
}
