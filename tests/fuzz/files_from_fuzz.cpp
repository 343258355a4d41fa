// Fuzz target: the record splitter of --files-from (lines) and --files0-from (NUL), fed the input in
// pieces of any size, as reads arrive, gives the records of the input split whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/input/list_source.h"
#include "fuzz_check.h"

namespace {

struct Record {
  std::string text;
  uint64_t number;
  bool holds_nul;
  bool operator==(const Record& o) const {
    return text == o.text && number == o.number && holds_nul == o.holds_nul;
  }
};

// The stream's records by their definition: a leading byte-order mark skipped (lines only), split at
// each separator, a CR before a line end dropped, the last record given with or without its end.
std::vector<Record> Split(std::string s, RecordForm form) {
  const char sep = form == RecordForm::kNul ? '\0' : '\n';
  if (form == RecordForm::kLines && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
  std::vector<Record> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(sep, start);
    const size_t next = end == std::string::npos ? s.size() : end + 1;
    if (end == std::string::npos) end = s.size();
    std::string text = s.substr(start, end - start);
    if (form == RecordForm::kLines && !text.empty() && text.back() == '\r') text.pop_back();
    const bool nul = form == RecordForm::kLines && text.find('\0') != std::string::npos;
    out.push_back({text, out.size() + 1, nul});
    start = next;
  }
  return out;
}

// Feeds the stream in pieces: each read offered room and filling some of it, records taken as
// soon as they are whole.
std::vector<Record> Feed(const std::string& s, RecordForm form, FuzzedDataProvider& in) {
  RecordSplitter splitter(form);
  std::vector<Record> out;
  ListRecord r;
  for (size_t at = 0; at < s.size();) {
    const size_t room = in.ConsumeIntegralInRange<size_t>(1, 4096);
    const size_t got = std::min({in.ConsumeIntegralInRange<size_t>(0, room), s.size() - at});
    char* to = splitter.Room(room);
    s.copy(to, got, at);
    splitter.Commit(got);
    at += got;
    while (splitter.Next(&r, false)) out.push_back({r.text, r.number, r.holds_nul});
    if (in.remaining_bytes() == 0 && at < s.size()) {  // the rest in one read
      s.copy(splitter.Room(s.size() - at), s.size() - at, at);
      splitter.Commit(s.size() - at);
      at = s.size();
    }
  }
  while (splitter.Next(&r, true)) out.push_back({r.text, r.number, r.holds_nul});
  FUZZ_CHECK(!splitter.Next(&r, true));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The first bytes say how the stream is read; the rest is the stream.
  const RecordForm form = data[0] & 1 ? RecordForm::kNul : RecordForm::kLines;
  const size_t stream_size = (size - 1) * (data[1] | 1) / 256;  // the tail steers the reads
  const std::string stream(reinterpret_cast<const char*>(data) + 2, std::min(stream_size, size - 2));
  FuzzedDataProvider in(data + 2 + stream.size(), size - 2 - stream.size());
  const std::vector<Record> whole = Split(stream, form);
  FUZZ_CHECK(Feed(stream, form, in) == whole);
  return 0;
}
