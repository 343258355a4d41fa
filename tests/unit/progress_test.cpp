// The progress display's portable part: the line's text and how a name is fitted into it, the
// rate, when it is drawn, the counts gathered from every worker, and how the console layer takes
// the line off around every other text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/driver.h"
#include "app/progress/progress.h"
#include "support/console.h"

namespace {

// The progress display is tested in pieces with fixed inputs: times are passed in as milliseconds
// and the terminals are small classes defined here, so no test waits or draws. Figures gathered
// from the slots are what StatusText formats, and the name in them is shortened by the rule that
// FitName is tested for. The expected texts are UTF-8 and pass through this conversion, so one
// table serves both byte and wide SysChar. The status terminal is shared state set through
// SetStatusTerminal, and a test that sets it has to clear it again.
SysString S(const char* utf8) { return Utf8ToSys(utf8); }

// Columns a shown text takes, as the formatter counts them.
int ColumnsOf(const SysString& text) {
  int n = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    // Where char is signed, a byte such as 0xC3 would widen to 0xFFFFFFC3 and break the
    // comparisons below, so it is made unsigned first.
    uint32_t c = static_cast<std::make_unsigned_t<SysChar>>(text[k]);
    if constexpr (sizeof(SysChar) == 1) {
      if ((c & 0xC0) == 0x80) continue;  // continuation bytes belong to the character before
      const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      // The mask strips the length bits from the lead byte: for three bytes 0x7F >> 3 is 0x0F, so
      // 0xE5 leaves 5.
      if (len > 1) c &= 0x7Fu >> len;
      // Each continuation byte adds six bits: E5 A4 A7 goes 5, 0x164, 0x5927. The text must be
      // well formed, since the following bytes are read without a check of their own.
      for (size_t j = 1; j < len; ++j) c = c << 6 | (static_cast<unsigned char>(text[k + j]) & 0x3F);
    } else if (c >= 0xD800 && c < 0xDC00) {
      // A surrogate pair makes one code point, and stepping k here keeps the low half from being
      // counted again. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[++k]) - 0xDC00);
    }
    n += CodePointColumns(c);
  }
  return n;
}

TEST(Progress, FitNameKeepsStartAndEndAroundDotsAndShowsNoControls) {
  struct Row {
    const char* what;
    const char* name;
    int columns;
    const char* shown;
  };
  // The three dots come off the width first, and the rest is split with the odd column going to
  // the end: 8 columns leave 5, so 2 and 3, "ab...hij". Each side takes whole characters only.
  // Four wide characters in 6 columns leave 1 and 2, so the start gets nothing and the end gets
  // one character. Each control character becomes one question mark, even one that takes two bytes
  // in UTF-8.
  const Row rows[] = {
      {"fits", "dir/file.iso", 12, "dir/file.iso"},
      {"one column short", "dir/file.iso", 11, "dir/....iso"},
      {"the end gets the larger half", "abcdefghij", 8, "ab...hij"},
      {"narrow: dots only", "abcdefghij", 3, "..."},
      {"nothing", "abcdefghij", 0, ""},
      {"control characters", "a\nb\tc\x1b[2Jd\r", 20, "a?b?c?[2Jd?"},
      {"a delete and a C1 control", "x\x7fy\xc2\x9bz", 20, "x?y?z"},
      {"wide characters take two columns", "\xe5\xa4\xa7\xe3\x81\x8d\xe3\x81\x84.iso", 10, "\xe5\xa4\xa7\xe3\x81\x8d\xe3\x81\x84.iso"},
      {"a wide character never straddles the dots", "\xe5\xa4\xa7\xe5\xa4\xa7\xe5\xa4\xa7\xe5\xa4\xa7", 6,
       "...\xe5\xa4\xa7"},
      {"wide: 3 characters, 6 columns, 9 bytes", "\xe5\x86\x99\xe7\x9c\x9f\xe5\xb9\xb4", 6,
       "\xe5\x86\x99\xe7\x9c\x9f\xe5\xb9\xb4"},
      {"wide, a column short: never half a character", "\xe5\x86\x99\xe7\x9c\x9f\xe5\xb9\xb4\xe5\xa4\x8f", 7,
       "\xe5\x86\x99...\xe5\xa4\x8f"},
      {"emoji are two columns", "\xf0\x9f\x93\xb7\xf0\x9f\x9a\x80.jpg", 8, "\xf0\x9f\x93\xb7\xf0\x9f\x9a\x80.jpg"},
      {"emoji, a column short", "\xf0\x9f\x93\xb7\xf0\x9f\x9a\x80.jpg", 7, "\xf0\x9f\x93\xb7...pg"},
      {"accents are one column", "\xc3\xa9t\xc3\xa9-\xc3\xa9t\xc3\xa9", 7, "\xc3\xa9t\xc3\xa9-\xc3\xa9t\xc3\xa9"},
      {"accents shortened", "\xc3\xa9t\xc3\xa9-\xc3\xa9t\xc3\xa9", 6, "\xc3\xa9...t\xc3\xa9"},
      {"a character beyond the first plane stays whole", "a\xf0\x9f\x98\x80z", 4, "a\xf0\x9f\x98\x80z"},
  };
  for (const Row& r : rows) {
    const SysString got = FitName(S(r.name), r.columns);
    EXPECT_EQ(got, S(r.shown)) << r.what;
    // The result may be narrower than asked, because a column too small for a wide character stays
    // unused: the row with four wide characters fills 5 of its 6.
    EXPECT_LE(ColumnsOf(got), r.columns) << r.what;
  }
}

TEST(Progress, HumanBytes) {
  struct Row {
    uint64_t bytes;
    const char* shown;
  };
  // The unit is chosen with rounding in mind: one byte less than 1 MiB is 1023.999 KiB, which
  // would round to "1024.0 KiB", so it moves up to "1.0 MiB". Plain bytes have no decimal.
  const Row rows[] = {{0, "0 B"},
                      {1023, "1023 B"},
                      {1024, "1.0 KiB"},
                      {1536, "1.5 KiB"},
                      {(uint64_t{1} << 20) - 1, "1.0 MiB"},
                      {uint64_t{3650722202}, "3.4 GiB"},
                      {uint64_t{5} << 40, "5.0 TiB"},
                      {UINT64_MAX, "16.0 EiB"}};
  for (const Row& r : rows) EXPECT_EQ(HumanBytes(r.bytes), S(r.shown)) << r.bytes;
}

TEST(Progress, StatusTextShowsCountsRateNameAndShareWithinTheWidth) {
  // Twice the threshold, so files of this size show their share, while the 4096-byte ones stay
  // below it.
  const uint64_t big = kShareShownFrom * 2;
  struct Row {
    const char* what;
    // The rows fill this in the order files, bytes, rate, name, size and bytes done of the named
    // file.
    ProgressFigures f;
    int width;
    const char* text;
  };
  // The usable width is one column less than the terminal's. At width 50 that is 49: the counts
  // take 27, the gap 2 and " 0%" 3, leaving 17 for the name, which becomes "photos/...img.iso". At
  // width 36 only 6 columns would remain after the gap, so the name is left out. A share stops at
  // 100% even when more bytes were read than the size promised.
  const Row rows[] = {
      {"idle", {0, 0, 0, SysString(), 0, 0}, 80, "0 files, 0 B, 0 B/s"},
      {"one file", {1, 2048, 1024, SysString(), 0, 0}, 80, "1 file, 2.0 KiB, 1.0 KiB/s"},
      {"a small file: no share", {3, 5 << 20, 1 << 20, S("d/small.bin"), 4096, 1024}, 80,
       "3 files, 5.0 MiB, 1.0 MiB/s  d/small.bin"},
      {"a large file: its share", {3, 5 << 20, 1 << 20, S("d/big.iso"), big, big / 4 * 3}, 80,
       "3 files, 5.0 MiB, 1.0 MiB/s  d/big.iso 75%"},
      {"a file that grew past its size", {0, 0, 0, S("g"), big, big + 5}, 80, "0 files, 0 B, 0 B/s  g 100%"},
      {"a long name is shortened, the share kept", {3, 5 << 20, 1 << 20, S("photos/2019/summer/beach/img.iso"), big, 0},
       50, "3 files, 5.0 MiB, 1.0 MiB/s  photos/...img.iso 0%"},
      {"no room for a name: counts only", {3, 5 << 20, 1 << 20, S("photos/img.iso"), 4096, 0}, 36,
       "3 files, 5.0 MiB, 1.0 MiB/s"},
      {"a very narrow terminal: cut", {3, 5 << 20, 1 << 20, S("photos/img.iso"), 4096, 0}, 11, "3 files, 5"},
      {"no column at all", {3, 5 << 20, 1 << 20, SysString(), 0, 0}, 1, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(StatusText(r.f, r.width), S(r.text)) << r.what;

  // A name of wide characters takes fewer columns than it has bytes in UTF-8: it is fitted by its
  // columns, shown whole here with its share.
  const ProgressFigures cjk{0, 0, 0,
                            S("\xe5\x86\x99\xe7\x9c\x9f/2019\xe5\xb9\xb4\xe5\xa4\x8f\xe4\xbc\x91\xe3\x81\xbf/"
                              "\xe5\x8c\x97\xe6\xb5\xb7\xe9\x81\x93\xe6\x97\x85\xe8\xa1\x8c_001.mp4"),
                            uint64_t{3} << 30, uint64_t{3} << 29};
  EXPECT_EQ(StatusText(cjk, 62), S("0 files, 0 B, 0 B/s  ") + cjk.name + S(" 50%"));  // 61 columns: just fits
  // One column less leaves 35 for the 36-column name: 3 for the dots and 16 for each side. The
  // start stops at 15, because the next character is two columns wide; the end fills its 16
  // exactly.
  EXPECT_EQ(StatusText(cjk, 61), S("0 files, 0 B, 0 B/s  \xe5\x86\x99\xe7\x9c\x9f/2019\xe5\xb9\xb4\xe5\xa4\x8f\xe4\xbc\x91...") +
                                     S("\xe6\xb5\xb7\xe9\x81\x93\xe6\x97\x85\xe8\xa1\x8c_001.mp4 50%"));

  // Whatever the width, the line leaves the last column free.
  const ProgressFigures wide{12345, uint64_t{3} << 40, uint64_t{700} << 20,
                             S("\xe5\xa4\xa7\xe3\x81\x8d/\xc3\xa9t\xc3\xa9/very/long/path/to/a/\xe5\xa4\xa7.iso"), big, 7};
  for (int width = 0; width <= 120; ++width) {
    const SysString text = StatusText(wide, width);
    // Widths 0 and 1 both have to give an empty text, hence the separate case for 0.
    EXPECT_LE(ColumnsOf(text), width > 0 ? width - 1 : 0) << width;
  }
}

TEST(Progress, GatherFiguresSumsEveryWorkerAndShowsTheLargestBusyFile) {
  std::vector<ProgressSlot> slots(3);
  slots[0].Begin(S("small"), 10);
  slots[0].Add(10);
  slots[0].End();
  // The slot is used again for a second file. The 10 bytes of the finished one stay in the total,
  // while the size and bytes done now describe "mid".
  slots[0].Begin(S("mid"), 1000);
  slots[0].Add(300);
  slots[1].Begin(S("large"), 5000);
  slots[1].Add(2000);
  slots[1].Add(500);
  slots[2].Begin(S("also large"), 5000);  // a tie: the first slot's is shown
  ProgressFigures f = GatherFigures(slots);
  EXPECT_EQ(f.files, 1u);
  EXPECT_EQ(f.bytes, 10u + 300 + 2500);
  EXPECT_EQ(f.name, S("large"));
  EXPECT_EQ(f.size, 5000u);
  EXPECT_EQ(f.done, 2500u);
  // With "large" finished, the 5000 bytes of "also large" beat the 1000 of "mid", although nothing
  // of it has been read yet.
  slots[1].End();
  f = GatherFigures(slots);
  EXPECT_EQ(f.files, 2u);
  EXPECT_EQ(f.name, S("also large"));
  EXPECT_EQ(f.done, 0u);  // a new file starts from nothing
  // End counts a file whether or not all its bytes were added: "mid" stopped at 300 of 1000 and
  // still makes one of the four.
  slots[0].End();
  slots[2].End();
  f = GatherFigures(slots);
  EXPECT_EQ(f.files, 4u);
  EXPECT_TRUE(f.name.empty());
}

TEST(Progress, RateIsTheLastSecondsNotTheWholeRun) {
  struct Row {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> samples;  // ms, bytes
    uint64_t rate;
  };
  // A rate needs two samples, since one spans no time. After the stall the mean of the whole run
  // would be 400 bytes over 7 s, about 57; measured from 3000 ms on it is 400 over 4 s, or 100.
  // Short spans are scaled to a second: 100 bytes in 500 ms give 200.
  const Row rows[] = {
      {"nothing yet", {}, 0},
      {"one sample", {{0, 0}}, 0},
      {"steady", {{0, 0}, {1000, 100}, {2000, 200}}, 100},
      // 3 s of nothing, then 100 per second: the stall falls out of the window.
      {"after a stall",
       {{0, 0}, {1000, 0}, {2000, 0}, {3000, 0}, {4000, 100}, {5000, 200}, {6000, 300}, {7000, 400}},
       100},
      {"within the first window", {{0, 0}, {250, 50}, {500, 100}}, 200},
  };
  for (const Row& r : rows) {
    RateMeter m;
    for (const auto& s : r.samples) m.Add(s.first, s.second);
    EXPECT_EQ(m.rate(), r.rate) << r.what;
  }
}

TEST(Progress, DrawnAfterTheFirstSecondAtMostFourTimesASecond) {
  // One clock takes all the steps, because each answer depends on the last time it said yes: after
  // 1000 the time 1249 is too early and 1250 is due. The long gap before 5000 earns a single draw,
  // so 5001 is refused.
  DrawClock clock;
  const struct {
    uint64_t ms;
    bool due;
  } steps[] = {{0, false}, {250, false}, {999, false}, {1000, true}, {1100, false}, {1249, false},
               {1250, true}, {1400, false}, {1600, true}, {5000, true}, {5001, false}};
  for (const auto& s : steps) EXPECT_EQ(clock.Due(s.ms), s.due) << s.ms;
}

// A terminal that notes what is done to it.
class RecordingTerminal : public StatusTerminal {
 public:
  explicit RecordingTerminal(bool shares) : shares_(shares) {}
  // Draws and erases go into one list, so their order is compared as well as their number.
  void Draw(const SysChar* text) override { calls.push_back(SYS_TEXT("draw ") + SysString(text)); }
  void Erase() override { calls.push_back(SYS_TEXT("erase")); }
  bool OutputShares() const override { return shares_; }
  std::vector<SysString> calls;

 private:
  // Tells whether standard output goes to the same terminal; if not, texts written there leave the
  // status line alone.
  bool shares_;
};

TEST(Progress, EveryTextToTheTerminalTakesTheLineOffAndPutsItBack) {
  // A step: a status shown (show), or a text written to standard output (out) or error (err).
  struct Step {
    enum { kShow, kOut, kErr } kind;
    const char* text;
    // The calls expected from this step alone; the record is cleared before each step.
    std::vector<const char*> calls;
  };
  struct Row {
    const char* what;
    bool output_shares;
    std::vector<Step> steps;
  };
  // Whether the line comes back after a text depends on the text's final newline. In the last row
  // the prompt has none, so the line is erased and stays off, and even a new status is not drawn
  // over it. The output "x\n" ends that line but draws nothing itself; the next ShowStatus does.
  const Row rows[] = {
      {"output on the same terminal",
       true,
       {{Step::kShow, "", {}},  // nothing shown yet: nothing to take off
        {Step::kOut, "a\n", {}},
        {Step::kShow, "1 file", {"draw 1 file"}},
        {Step::kShow, "1 file", {}},  // the same text is not drawn again
        {Step::kOut, "b\n", {"erase", "draw 1 file"}},
        {Step::kErr, "c\n", {"erase", "draw 1 file"}},
        {Step::kShow, "2 files", {"draw 2 files"}},
        {Step::kShow, "", {"erase"}},
        {Step::kOut, "d\n", {}}}},
      {"output elsewhere: only standard error's texts pass the line",
       false,
       {{Step::kShow, "1 file", {"draw 1 file"}},
        {Step::kOut, "b\n", {}},
        {Step::kErr, "c\n", {"erase", "draw 1 file"}}}},
      {"a text that leaves its line open gets no line after it until a line ends",
       true,
       {{Step::kShow, "1 file", {"draw 1 file"}},
        {Step::kErr, "Push Any Key ... ", {"erase"}},
        {Step::kShow, "2 files", {}},
        {Step::kOut, "x\n", {}},
        {Step::kShow, "2 files", {"draw 2 files"}}}},
  };
  for (const Row& r : rows) {
    RecordingTerminal t(r.output_shares);
    SetStatusTerminal(&t);
    for (const Step& s : r.steps) {
      t.calls.clear();
      // The pause lives only for the else branch, so what it does at its start and at its end is
      // recorded before the comparison below.
      if (s.kind == Step::kShow)
        ShowStatus(S(s.text));
      else
        StatusPause pause(s.kind == Step::kOut, S(s.text).c_str());
      std::vector<SysString> want;
      for (const char* c : s.calls) want.push_back(S(c));
      EXPECT_EQ(t.calls, want) << r.what << ": " << s.text;
    }
    t.calls.clear();
    // The terminal is a local of this loop, so it has to be unregistered before it goes out of
    // scope.
    SetStatusTerminal(nullptr);
    ShowStatus(S("after"));  // no terminal: nothing
    // One call is allowed for, as a line may still be on show when the terminal is taken away; the
    // status shown afterwards must not add a draw.
    EXPECT_TRUE(t.calls.size() <= 1) << r.what;
  }
}

// A terminal as OpenProgressTerminal gives it, with standard output a pipe or not.
class FakeProgressTerminal : public ProgressTerminal {
 public:
  void Draw(const SysChar*) override {}
  void Erase() override {}
  bool OutputShares() const override { return false; }
  int Width() override { return 80; }
  bool OutputIsPipe() const override { return pipe; }
  // Static because the terminal is made by a plain function without arguments, so a test can only
  // steer it through shared values.
  static bool pipe, present;
};
bool FakeProgressTerminal::pipe = false;
bool FakeProgressTerminal::present = true;

std::unique_ptr<ProgressTerminal> OpenFake() {
  // Null stands for having no terminal to draw on.
  return FakeProgressTerminal::present ? std::make_unique<FakeProgressTerminal>() : nullptr;
}

TEST(Progress, APipedOutputHasNoLineUnlessItIsAskedFor) {
  struct Row {
    ProgressChoice choice;
    bool terminal, pipe, shown;
  } rows[] = {
      {ProgressChoice::kAuto, true, false, true},   {ProgressChoice::kAuto, true, true, false},
      {ProgressChoice::kOn, true, true, true},      {ProgressChoice::kOn, true, false, true},
      {ProgressChoice::kOn, false, false, false},   // no terminal to draw on, asked or not
      {ProgressChoice::kOff, true, false, false},   {ProgressChoice::kOff, true, true, false},
  };
  for (const Row& r : rows) {
    // Both values are set before the choice is made, since OpenFake reads the first when it is
    // called and the object it makes reports the second. Every row sets both, so nothing carries
    // over from the row before.
    FakeProgressTerminal::present = r.terminal;
    FakeProgressTerminal::pipe = r.pipe;
    EXPECT_EQ(ChooseProgressTerminal(r.choice, OpenFake) != nullptr, r.shown)
        << static_cast<int>(r.choice) << " terminal " << r.terminal << " pipe " << r.pipe;
  }
}

TEST(Progress, NothingIsShownWithoutATerminal) {
  // Without a terminal even indexes within the count of 4 give null, so code that reports progress
  // has to test the pointer before using a slot.
  TProgress off(nullptr, 4);
  EXPECT_EQ(off.slot(0), nullptr);
  EXPECT_EQ(off.slot(3), nullptr);
}

}  // namespace
