// Wide formats on Windows: %s and %c take the format's own width, everything else is C99.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/text.h"

namespace {

TEST(BoundedFormatW, WidthsFlagsAndLiteralPercent) {
  struct Row {
    const char* name;
    // A std::function and not a plain pointer, because the last row's lambda captures long_format.
    std::function<int(wchar_t*, int)> format;
    const wchar_t* expected;
  };
  // Captured by reference, so it has to outlive the calls in the loop below. It is 702 characters
  // long and formats to 703, 700 dashes and "end".
  const std::wstring long_format = std::wstring(700, L'-') + L"%s";
  const Row rows[] = {
      {"own width", [](wchar_t* b, int n) { return BoundedFormatW(b, n, L"[%s]", L"w\u00e9\U0001F600"); },
       L"[w\u00e9\U0001F600]"},
      {"explicit widths",
       [](wchar_t* b, int n) { return BoundedFormatW(b, n, L"[%ls|%hs|%S]", L"a", "b", "c"); },
       L"[a|b|c]"},
      {"characters",
       [](wchar_t* b, int n) {
         // In a wide format %c and %lc take a wide character, while %hc and %C take a narrow one;
         // %hs and %S do the same for strings.
         return BoundedFormatW(b, n, L"[%c|%lc|%hc|%C]", L'\u00e9', L'x', 'y', 'z');
       },
       L"[\u00e9|x|y|z]"},
      {"flags, width, precision",
       [](wchar_t* b, int n) { return BoundedFormatW(b, n, L"[%-4s|%4.2s|%*s]", L"ab", L"cde", 3, L"f"); },
       L"[ab  |  cd|  f]"},
      {"literal percent", [](wchar_t* b, int n) { return BoundedFormatW(b, n, L"%%s=%s%%", L"v"); },
       L"%s=v%"},
      {"sized integers",
       [](wchar_t* b, int n) { return BoundedFormatW(b, n, L"%I64d %lld %zu %hd", -3LL, 4LL, size_t(5), 6); },
       L"-3 4 5 6"},
      {"format longer than the stack copy",
       [&](wchar_t* b, int n) { return BoundedFormatW(b, n, long_format.c_str(), L"end"); },
       nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::wstring expected = r.expected ? r.expected : std::wstring(700, L'-') + L"end";
    std::wstring buf(1024, L'#');
    // Measuring with a null buffer must give the same length as the real call that follows. The
    // 1024 characters of buf hold even the longest result, so nothing is cut.
    EXPECT_EQ(r.format(nullptr, 0), static_cast<int>(expected.size()));
    EXPECT_EQ(r.format(&buf[0], static_cast<int>(buf.size())), static_cast<int>(expected.size()));
    EXPECT_EQ(std::wstring(buf.c_str()), expected);
  }
}

}  // namespace
