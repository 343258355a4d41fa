// Lists read as a stream: records split the same whatever the chunks, and a list file read through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/driver.h"
#include "app/input/list_source.h"
#include "test_files.h"

namespace {

// The bytes of a literal, NUL bytes and all.
template <size_t n>
std::string B(const char (&text)[n]) {
  return std::string(text, n - 1);
}

struct Want {
  std::string text;
  bool holds_nul = false;
};

// Splits input given in chunks of chunk bytes (0: all at once); each read asks for a little more
// room than it fills, as a read that comes back short does.
std::vector<ListRecord> Split(RecordForm form, const std::string& input, size_t chunk) {
  RecordSplitter s(form);
  std::vector<ListRecord> got;
  ListRecord r;
  const size_t step = chunk ? chunk : input.size();
  for (size_t at = 0; at < input.size(); at += step) {
    const size_t n = std::min(step, input.size() - at);
    char* room = s.Room(n + 3);
    input.copy(room, n, at);
    s.Commit(n);
    while (s.Next(&r, false)) got.push_back(r);
  }
  while (s.Next(&r, true)) got.push_back(r);
  return got;
}

TEST(RecordSplitter, SameRecordsWhateverTheChunks) {
  using S = std::string;
  const auto L = RecordForm::kLines, N = RecordForm::kNul;
  const S longer(100, 'x');
  struct Row {
    RecordForm form;
    std::string input;
    std::vector<Want> want;
  };
  const Row rows[] = {
      {L, "", {}},
      {L, "\xEF\xBB\xBF" "a\r\nb\n\nc", {{"a"}, {"b"}, {""}, {"c"}}},  // last line without its LF
      {L, "a\rb\r\n", {{"a\rb"}}},                                    // a lone CR is a name's
      {L, "a\r", {{"a"}}},
      {L, "\n\r\n", {{""}, {""}}},
      {L, "\xEF\xBB\xBF", {}},
      {L, "\xEF\xBB", {{"\xEF\xBB"}}},                                 // part of a mark is a name's
      {L, "\xEF\xBB" "c\n", {{"\xEF\xBB" "c"}}},
      {L, "\xEF\xBB\xBF\xEF\xBB\xBF" "a", {{"\xEF\xBB\xBF" "a"}}},       // one mark only, at the start
      {L, "x\xEF\xBB\xBF\n", {{"x\xEF\xBB\xBF"}}},
      {L, B("a\0b\nc\0\r\n\0\nd"), {{B("a\0b"), true}, {B("c\0"), true}, {B("\0"), true}, {"d"}}},
      {L, longer + "\r\nxy\n" + longer, {{longer}, {"xy"}, {longer}}},  // longer than what follows
      {L, "xy\n" + longer + "\n", {{"xy"}, {longer}}},
      {N, B("a b\0c\nd\0*\0"), {{"a b"}, {"c\nd"}, {"*"}}},
      {N, B("\xEF\xBB\xBF" "a\r\0b\r\n"), {{"\xEF\xBB\xBF" "a\r"}, {"b\r\n"}}},  // bytes as they are
      {N, B("\0\0x"), {{""}, {""}, {"x"}}},
      {N, "\n", {{"\n"}}},
      {N, longer + B("\0") + "z", {{longer}, {"z"}}},
  };
  for (const Row& r : rows) {
    for (size_t chunk : {0, 1, 2, 3, 4, 5, 7, 64}) {
      const std::vector<ListRecord> got = Split(r.form, r.input, chunk);
      const std::string what = "input \"" + r.input + "\" in chunks of " + std::to_string(chunk);
      ASSERT_EQ(got.size(), r.want.size()) << what;
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].text, r.want[k].text) << what << ", record " << k;
        EXPECT_EQ(got[k].holds_nul, r.want[k].holds_nul) << what << ", record " << k;
        EXPECT_EQ(got[k].number, k + 1) << what;
      }
    }
  }
}

TEST(ListSource, ReadsAFileThroughAndSaysWhyNot) {
  TempDir dir;
  // A line longer than a read, between short ones, and a last line without its end.
  const std::string lng(200 * 1024, 'n');
  const std::string text = "first\r\n" + lng + "\nlast";
  const auto path = dir.Write("list", std::vector<uint8_t>(text.begin(), text.end()));
  ListSource source(RecordForm::kLines);
  ASSERT_TRUE(source.Open(path.native().c_str()));
  std::vector<std::string> got;
  ListRecord r;
  while (source.Next(&r)) got.push_back(r.text);
  EXPECT_EQ(got, (std::vector<std::string>{"first", lng, "last"}));
  EXPECT_EQ(source.error(), 0);

  ListSource missing(RecordForm::kLines);
  EXPECT_FALSE(missing.Open((dir.path() / "absent").native().c_str()));
  EXPECT_TRUE(IsMissingError(missing.error())) << missing.error();
  EXPECT_FALSE(missing.Next(&r));
}

}  // namespace
