// The developer trace line: its time and thread prefix, and its bound.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/trace.h"

namespace {

// Checks the trace line at three levels: the variadic formatter, the fixed formatter that takes a
// head, a number and a tail, and the full DebugTrace call. Line wraps the first, turning its
// arguments into a va_list, and its output also serves as the expected text for the second. The
// full call is given neither time nor thread, so there only the shape of the prefix is matched,
// along with the message's end and the length.
std::string Line(uint32_t elapsed_ms, uint32_t thread_id, const char* format, ...) {
  // Filled with '#', so the strlen check below depends on the formatter writing the terminator
  // itself.
  std::vector<char> line(kTraceLineBytes, '#');
  va_list args;
  va_start(args, format);
  const int n = FormatTraceLine(line.data(), elapsed_ms, thread_id, format, args);
  va_end(args);
  EXPECT_EQ(n, static_cast<int>(std::strlen(line.data())));
  return line.data();
}

TEST(FormatTraceLine, SecondsHundredthsAndThread) {
  struct Row {
    uint32_t elapsed_ms, thread_id;
    const char* expected;
  };
  // In the last row, 4294967295 ms is 4294967 s and 295 ms, and the 295 is cut to 29 hundredths.
  const Row rows[] = {
      {0, 0, "0000.00: [   0]: m=7\n"},
      {2, 0x1a4, "0000.00: [ 1a4]: m=7\n"},
      {999, 0x1a4, "0000.99: [ 1a4]: m=7\n"},
      {12345, 0x1a4, "0012.34: [ 1a4]: m=7\n"},  // hundredths cut, not rounded
      {10000 * 1000u, 0xbeef, "10000.00: [beef]: m=7\n"},
      {1000, 0x12345, "0001.00: [12345]: m=7\n"},
      {0xFFFFFFFFu, 1, "4294967.29: [   1]: m=7\n"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Line(r.elapsed_ms, r.thread_id, "m=%d\n", 7), r.expected);
  }
}

TEST(FormatTraceLine, CutAt8190CharactersLosingTheLineEnd) {
  const int prefix = 17;  // "0000.00: [ 1a4]: "
  // With the limit of 8190 characters, room is 8190 - 17 = 8173; a message of 8174 loses exactly
  // its last character, the newline.
  const int room = kTraceLineBytes - 2 - prefix;
  struct Row {
    const char* name;
    int message;  // characters, the last one "\n"
    int length;
    bool line_end;
  };
  const Row rows[] = {
      {"short", 4, prefix + 4, true},
      {"fills the line exactly", room, kTraceLineBytes - 2, true},
      {"one too many", room + 1, kTraceLineBytes - 2, false},
      {"ten thousand", 10000, kTraceLineBytes - 2, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string message = std::string(static_cast<size_t>(r.message) - 1, 'x') + "\n";
    const std::string line = Line(2, 0x1a4, "%s", message.c_str());
    EXPECT_EQ(static_cast<int>(line.size()), r.length);
    EXPECT_EQ(line.back() == '\n', r.line_end);
    EXPECT_EQ(line.compare(0, prefix, "0000.00: [ 1a4]: "), 0);
  }
}

TEST(FormatFixedTraceLine, TheFormattersLineWithoutTheFormatter) {
  struct Row {
    uint32_t elapsed_ms, thread_id;
    std::string head;
    int number;  // negative: none
    const char* tail;
  };
  const Row rows[] = {
      {0, 0, "crash log not opened (", 2, ")\n"},
      {12345, 0x1a4, "n=", 0, "\n"},
      {10000 * 1000u, 0xbeef, "n=", 2147483647, "\n"},
      {0xFFFFFFFFu, 0x12345, "crash log refused\n", -1, ""},
      {2, 0x1a4, std::string(10000, 'x'), 7, "\n"},  // cut at the bound, as the formatter cuts
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.head.substr(0, 20));
    // A negative number must print nothing, while 0 must still print as a digit.
    const std::string number = r.number >= 0 ? std::to_string(r.number) : "";
    const std::string want = Line(r.elapsed_ms, r.thread_id, "%s%s%s", r.head.c_str(), number.c_str(), r.tail);
    std::vector<char> line(kTraceLineBytes, '#');
    const int n = FormatFixedTraceLine(line.data(), kTraceLineBytes, r.elapsed_ms, r.thread_id, r.head.c_str(),
                                       r.number, r.tail);
    EXPECT_EQ(line.data(), want);
    EXPECT_EQ(n, static_cast<int>(want.size()));
  }
}

TEST(DebugTrace, OneBoundedLineWithTheTimeSinceStart) {
  std::vector<std::string> lines;
  trace_capture_for_test = [&](const char* line) { lines.push_back(line); };
  DebugTrace("short %s\n", "one");
  DebugTrace("%s", std::string(10000, 'x').c_str());
  // The hook refers to the local vector, so it is cleared before the assertion, which can leave
  // the test early.
  trace_capture_for_test = nullptr;
  ASSERT_EQ(lines.size(), 2u);
  // The thread is padded to four places, so the first three may be blanks, but the last must be a
  // hex digit.
  const std::regex prefix("^[0-9]{4,}\\.[0-9]{2}: \\[[ 0-9a-f]{3}[0-9a-f]+\\]: ");
  EXPECT_TRUE(std::regex_search(lines[0], prefix)) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 10), "short one\n");
  EXPECT_TRUE(std::regex_search(lines[1], prefix)) << lines[1].substr(0, 40);
  EXPECT_EQ(lines[1].size(), 8190u);
}

}  // namespace
