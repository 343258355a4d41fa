// Text helpers: bounded formatting and cutting, the rings of temporary strings, UTF-16/UTF-8
// conversion by size, and the owned-string tools.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "support/text.h"

// Every delete[] of the program passes here, so a test can see the moment a ring frees a string.
namespace {
// Holds the address of the one string under observation, or null while no test is watching. It is
// only compared, never read through, and it is atomic because operator delete[] can run on any
// thread.
std::atomic<const void*> watched{nullptr};
std::atomic<bool> watched_freed{false};
}  // namespace

// Paired with the delete[] below: memory from malloc has to go back through free. A request for
// zero bytes asks for one, since malloc(0) may return null, which would be taken here for
// exhaustion, and new[] must not return null.
void* operator new[](size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The null check on p matters because watched is null when idle: without it, deleting a null
// pointer would match and set the flag. The comparison comes before free, while the address still
// belongs to this block.
void operator delete[](void* p) noexcept {
  if (p && p == watched.load()) watched_freed = true;
  std::free(p);
}
// The compiler may call the sized form instead, so it forwards to the one that checks the watched
// address.
void operator delete[](void* p, size_t) noexcept { operator delete[](p); }

namespace {

using U16String = std::basic_string<Utf16Unit>;
using SysString = std::basic_string<SysChar>;

// Fills buffers before a call. None of the texts in these tables contains it, so finding it
// afterwards shows that the position was not written.
constexpr char kSentinel = '#';

TEST(BoundedFormat, StoresAtMostNMinusOneAndGivesTheStoredLength) {
  struct Row {
    const char* name;
    bool buffer;  // false: a null buffer, which only measures
    int n;
    const char* text;
    int result;
    const char* stored;  // null: the buffer is left untouched
  };
  // With a buffer, n counts the terminator and the result is what was stored: n = 5 stores "0123"
  // and gives 4, where snprintf would give 10. With a null buffer the result is the full length,
  // 10, whatever n is.
  const Row rows[] = {
      {"cut to four", true, 5, "0123456789", 4, "0123"},
      {"one short", true, 10, "0123456789", 9, "012345678"},
      {"exact fit", true, 11, "0123456789", 10, "0123456789"},
      {"room for the terminator only", true, 1, "0123456789", 0, ""},
      {"no room", true, 0, "0123456789", 0, nullptr},
      {"negative room", true, -3, "0123456789", 0, nullptr},
      {"empty text", true, 5, "", 0, ""},
      {"measure", false, 0, "0123456789", 10, nullptr},
      {"measure ignores n", false, 3, "0123456789", 10, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    char buf[16];
    std::memset(buf, kSentinel, sizeof buf);
    // The buffer is refilled for each row, so the check one past the terminator is not fooled by
    // an earlier, longer result. The longest stored text has 10 characters, which puts that check
    // at index 11 of 16.
    EXPECT_EQ(BoundedFormat(r.buffer ? buf : nullptr, r.n, "%s", r.text), r.result);
    if (r.stored) {
      EXPECT_STREQ(buf, r.stored);
      EXPECT_EQ(buf[std::strlen(r.stored) + 1], kSentinel);  // nothing written past the terminator
    } else {
      EXPECT_EQ(buf[0], kSentinel);
    }
  }
}

// 2.25 is exact in binary, so %.1f meets a true tie, and the expected 2.2 pins rounding to even.
// 3.14159 under %5.2f becomes 3.14 padded to five places. The same arguments go through the narrow
// and the system-width form and must give the same text.
TEST(BoundedFormat, NumbersFormatAlikeOnEveryPlatform) {
  const char* expected = "-1234567890123|2.2|7| 3.14|ff|+5";
  char buf[64];
  EXPECT_EQ(BoundedFormat(buf, sizeof buf, "%lld|%.1f|%zu|%5.2f|%x|%+d", -1234567890123LL, 2.25,
                          static_cast<size_t>(7), 3.14159, 255u, 5),
            static_cast<int>(std::strlen(expected)));
  EXPECT_STREQ(buf, expected);

  SysChar sys[64];
  const SysChar* sys_expected = SYS_TEXT("-1234567890123|2.2|7| 3.14|ff|+5");
  BoundedFormatSys(sys, 64, SYS_TEXT("%lld|%.1f|%zu|%5.2f|%x|%+d"), -1234567890123LL, 2.25,
                   static_cast<size_t>(7), 3.14159, 255u, 5);
  EXPECT_EQ(SysString(sys), SysString(sys_expected));
}

TEST(BoundedFormatSys, StringsAndCharactersFollowTheFormatsWidth) {
  SysChar buf[64];
  // The length is counted in SysChar units, not characters, and U+1F600 takes a different number
  // of them in UTF-8 and UTF-16. The count is therefore compared with expected.size() and not with
  // a fixed number.
  const SysString expected = SYS_TEXT("  na\u00efve <\u20ac\U0001F600>: x 5%");
  const int n = BoundedFormatSys(buf, 64, SYS_TEXT("  %s <%s>: %c %d%%"), SYS_TEXT("na\u00efve"),
                                 SYS_TEXT("\u20ac\U0001F600"), SYS_TEXT('x'), 5);
  EXPECT_EQ(SysString(buf), expected);
  EXPECT_EQ(n, static_cast<int>(expected.size()));
  // Measuring leaves out the terminator: "abc|de" is 3 + 1 + 2 = 6.
  EXPECT_EQ(BoundedFormatSys(nullptr, 0, SYS_TEXT("%s|%s"), SYS_TEXT("abc"), SYS_TEXT("de")), 6);

  // Cut like the narrow form: 4 units of 10 in a buffer of 5.
  std::fill(std::begin(buf), std::end(buf), SysChar('#'));
  EXPECT_EQ(BoundedFormatSys(buf, 5, SYS_TEXT("%s"), SYS_TEXT("0123456789")), 4);
  EXPECT_EQ(SysString(buf), SysString(SYS_TEXT("0123")));
  EXPECT_EQ(BoundedFormatSys(buf, 0, SYS_TEXT("%s"), SYS_TEXT("0123456789")), 0);
}

TEST(TempFormat, KeepsAtMost4095Characters) {
  // Longer than a temporary string may be, so the result has to be the first 4095 characters, cut
  // and not refused.
  const std::string long_text(5000, 'y');
  const char* t = TempFormat("%s", long_text.c_str());
  EXPECT_EQ(std::string(t), long_text.substr(0, 4095));
  EXPECT_STREQ(TempFormat("%d-%s", 7, "z"), "7-z");
}

// A ring result stays intact through slots - 1 later calls of its ring and is freed by the next.
TEST(TempRings, ResultLivesUntilTheSlotComesRoundAgain) {
  struct Row {
    const char* name;
    int slots;
    // The result is passed as an untyped pointer so that one loop serves both the char and the
    // UTF-16 rings; read turns it back into text. The lambdas capture nothing, which lets them
    // convert to plain function pointers.
    const void* (*call)(int k);
    std::string (*read)(const void* result);
  };
  const Row rows[] = {
      {"TempFormat", 64,
       [](int k) -> const void* { return TempFormat("call %d", k); },
       [](const void* p) { return std::string(static_cast<const char*>(p)); }},
      {"Utf16ToUtf8Temp", 8,
       [](int k) -> const void* {
         // The source is freed when the lambda returns, so the ring's result must be a copy of its
         // own. That delete[] cannot set the flag by accident: while the watched string is alive,
         // no other block has its address.
         const std::unique_ptr<Utf16Unit[]> src(Utf8ToUtf16Dup(TempFormat("call %d", k)));
         return Utf16ToUtf8Temp(src.get());
       },
       [](const void* p) { return std::string(static_cast<const char*>(p)); }},
      {"Utf8ToUtf16Temp", 8,
       [](int k) -> const void* { return Utf8ToUtf16Temp(TempFormat("call %d", k)); },
       [](const void* p) {
         char buf[64];
         Utf16ToUtf8(static_cast<const Utf16Unit*>(p), buf, sizeof buf);
         return std::string(buf);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Earlier tests may have left the ring at any slot, so only the distance from this call
    // counts. For a ring of 8, calls 1 to 7 must leave it alone and call 8 takes its slot.
    const void* first = r.call(0);
    watched = first;
    watched_freed = false;
    std::vector<const void*> seen{first};
    for (int k = 1; k < r.slots; ++k) {
      const void* p = r.call(k);
      EXPECT_EQ(r.read(p), "call " + std::to_string(k));
      for (const void* q : seen) EXPECT_NE(p, q) << "call " << k << " took a slot still in use";
      seen.push_back(p);
    }
    EXPECT_FALSE(watched_freed);
    EXPECT_EQ(r.read(first), "call 0");
    // From here on first points to freed memory and must not be read. The new string may even get
    // the same address from malloc, so reuse is judged by the flag and not by comparing pointers.
    const void* next = r.call(r.slots);
    EXPECT_TRUE(watched_freed) << "the slot of the first result was not reused";
    EXPECT_EQ(r.read(next), "call " + std::to_string(r.slots));
    // The address may be handed out again, and freeing its next owner would otherwise count as a
    // hit.
    watched = nullptr;
  }
}

TEST(Utf16ToUtf8, CutsAfterTheLastWholeCharacterThatFits) {
  struct Row {
    const char* name;
    const Utf16Unit* src;
    int n;
    int result;
    const char* stored;  // null: the buffer is left untouched
  };
  const Row rows[] = {
      {"measure includes the terminator", U16_TEXT("ab\u20ac"), 0, 6, nullptr},
      {"measure empty", U16_TEXT(""), 0, 1, nullptr},
      {"room for the terminator only", U16_TEXT("ab\u20ac"), 1, 0, ""},
      {"3-byte character with room for 2", U16_TEXT("ab\u20ac"), 5, 2, "ab"},
      {"fills all n - 1 bytes", U16_TEXT("ab\u20ac"), 6, 5, "ab\u20ac"},
      {"room to spare", U16_TEXT("ab\u20ac"), 16, 5, "ab\u20ac"},
      {"surrogate pair with room for 3", U16_TEXT("a\U0001F600"), 5, 1, "a"},
      {"surrogate pair fits", U16_TEXT("a\U0001F600"), 6, 5, "a\U0001F600"},
      {"lone high surrogate", U16_TEXT("a\xD800") U16_TEXT("b"), 16, 5, "a\uFFFD" "b"},
      {"lone low surrogate", U16_TEXT("\xDC00"), 16, 3, "\uFFFD"},
      {"null source", nullptr, 8, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    char buf[16];
    std::memset(buf, kSentinel, sizeof buf);
    // Rows with n = 0 pass a null buffer to measure, which is why buf must still hold the sentinel
    // for them.
    EXPECT_EQ(Utf16ToUtf8(r.src, r.n ? buf : nullptr, r.n), r.result);
    if (r.stored) {
      EXPECT_EQ(std::string(buf), r.stored);
      EXPECT_LT(static_cast<int>(std::strlen(buf)), r.n);
    } else {
      EXPECT_EQ(buf[0], kSentinel);
    }
  }
}

TEST(Utf8ToUtf16, CutsAfterTheLastWholeCharacterThatFits) {
  struct Row {
    const char* name;
    const char* src;
    int n;
    int result;
    const Utf16Unit* stored;  // null: the buffer is left untouched
  };
  // Sizes are in UTF-16 units. For "a\U0001F600" with n = 3, one unit is left after "a" and the
  // terminator, but the pair needs two, so the result is 1 and no lone surrogate is stored.
  const Row rows[] = {
      {"measure includes the terminator", "ab\u20ac", 0, 4, nullptr},
      {"room for the terminator only", "ab\u20ac", 1, 0, U16_TEXT("")},
      {"one unit short", "ab\u20ac", 3, 2, U16_TEXT("ab")},
      {"fills all n - 1 units", "ab\u20ac", 4, 3, U16_TEXT("ab\u20ac")},
      {"pair with room for 1", "a\U0001F600", 2, 1, U16_TEXT("a")},
      {"pair with room for its first half", "a\U0001F600", 3, 1, U16_TEXT("a")},
      {"pair fits", "a\U0001F600", 4, 3, U16_TEXT("a\U0001F600")},
      {"invalid byte", "a\xFF" "b", 16, 3, U16_TEXT("a\uFFFD" "b")},
      {"truncated sequence", "a\xE2\x82" "b", 16, 3, U16_TEXT("a\uFFFD" "b")},
      {"null source", nullptr, 8, 0, U16_TEXT("")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Utf16Unit buf[16];
    // Filled unit by unit, because memset would set bytes and not give the unit '#' that is
    // compared below.
    std::fill(std::begin(buf), std::end(buf), Utf16Unit('#'));
    EXPECT_EQ(Utf8ToUtf16(r.src, r.n ? buf : nullptr, r.n), r.result);
    if (r.stored) {
      EXPECT_EQ(U16String(buf), U16String(r.stored));
    } else {
      EXPECT_EQ(buf[0], Utf16Unit('#'));
    }
  }
}

// Each Dup result is an array the caller owns and frees with delete[], hence the unique_ptr of
// array type.
TEST(ConversionDup, GivesTheWholeTextAndEmptyNotNull) {
  const std::unique_ptr<Utf16Unit[]> empty16(Utf8ToUtf16Dup(""));
  ASSERT_NE(empty16, nullptr);
  EXPECT_EQ(empty16[0], 0);
  const std::unique_ptr<char[]> empty8(Utf16ToUtf8Dup(U16_TEXT("")));
  ASSERT_NE(empty8, nullptr);
  EXPECT_EQ(empty8[0], 0);

  std::string text;
  // Each round adds characters of 1, 2, 3 and 4 bytes, which become 1 + 1 + 1 + 2 = 5 units. The
  // whole is 30000 bytes and 15000 units, so a conversion that cut at a small fixed size would
  // fail here.
  for (int i = 0; i < 3000; ++i) text += "x\u00e9\u20ac\U0001F600";
  const std::unique_ptr<Utf16Unit[]> wide(Utf8ToUtf16Dup(text.c_str()));
  EXPECT_EQ(U16String(wide.get()).size(), 3000u * 5);
  const std::unique_ptr<char[]> back(Utf16ToUtf8Dup(wide.get()));
  EXPECT_EQ(std::string(back.get()), text);
}

TEST(StrAssign, CopiesKeepsItsOwnAndEmptiesOnNull) {
  TStr holder;
  EXPECT_EQ(holder.Length(), 0);
  std::string source = "first";
  StrAssign(holder, source.c_str());
  ASSERT_NE(holder.str, nullptr);
  EXPECT_NE(holder.str, source.c_str());
  source[0] = 'F';  // the holder has its own copy
  EXPECT_STREQ(holder.c_str(), "first");
  EXPECT_EQ(holder.Length(), 5);

  char* own = holder.str;
  // Assigning a holder its own string must not free it before copying. The pointer stays the same
  // and so does the length already known.
  StrAssign(holder, holder.str);
  EXPECT_EQ(holder.str, own);
  EXPECT_STREQ(holder.c_str(), "first");
  EXPECT_EQ(holder.len, 5);

  StrAssign(holder, "second one");
  // A new text makes the remembered length unknown, which -1 stands for. This is checked before
  // Length() is called, which then gives 10.
  EXPECT_EQ(holder.len, -1);
  EXPECT_EQ(holder.Length(), 10);

  // Null leaves no string at all, yet c_str() still gives an empty text, so callers can print the
  // holder without a check.
  StrAssign(holder, nullptr);
  EXPECT_EQ(holder.str, nullptr);
  EXPECT_EQ(holder.len, -1);
  EXPECT_STREQ(holder.c_str(), "");
}

TEST(StrCopy, CopiesWithTheTerminatorAndCounts) {
  char buf[8];
  std::memset(buf, kSentinel, sizeof buf);
  EXPECT_EQ(StrCopy(buf, "abc"), 3);
  EXPECT_STREQ(buf, "abc");
  // Three characters and the terminator fill indexes 0 to 3, so index 4 must be untouched.
  EXPECT_EQ(buf[4], kSentinel);
  EXPECT_EQ(StrCopy(buf, ""), 0);
  EXPECT_EQ(buf[0], 0);
}

}  // namespace
