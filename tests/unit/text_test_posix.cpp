// The UTF-8/UTF-16 codec of POSIX builds: boundary characters and the replacement of ill-formed
// input, one U+FFFD per maximal subpart.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/text.h"

namespace {

// A subpart is the longest start of a sequence that could still become valid. F0 9F 98 is such a
// start and gives one U+FFFD. C0 can start nothing, and E0 cannot be followed by 80, so there each
// byte is replaced on its own: two for C0 AF, three for E0 80 AF.
TEST(Utf8Codec, DecodesBoundariesAndReplacesMaximalSubparts) {
  struct Row {
    const char* name;
    const char* utf8;
    std::u16string utf16;
  };
  const Row rows[] = {
      {"smallest two-byte", "\xC2\x80", u"\u0080"},
      {"largest three-byte", "\xEF\xBF\xBF", u"\uFFFF"},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "a\xF0\x9F\x98", u"a\uFFFD"},
      {"lone continuation", "\x80z", u"\uFFFDz"},
      {"broken by an ASCII byte", "\xE2\x82z", u"\uFFFDz"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::unique_ptr<char16_t[]> wide(Utf8ToUtf16Dup(r.utf8));
    EXPECT_EQ(std::u16string(wide.get()), r.utf16);
  }
}

// Takes characters from the ends of the 1-, 2-, 3- and 4-byte ranges; the last two pass through
// surrogate pairs on the way.
TEST(Utf8Codec, EncodesEveryLengthBackToTheSameBytes) {
  const char* text = "A\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF";
  const std::unique_ptr<char16_t[]> wide(Utf8ToUtf16Dup(text));
  const std::unique_ptr<char[]> back(Utf16ToUtf8Dup(wide.get()));
  EXPECT_EQ(std::string(back.get()), text);
}

}  // namespace
