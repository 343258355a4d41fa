// What each platform's text unit supplies to the portable one: the C formatter and the raw codec.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "support/text.h"

namespace text_platform {

// The C99 formatter: at most cap units including the terminator; gives the length of the whole
// text (even when cut), or a negative value when the format cannot be applied. buf may be null
// when cap is 0.
int VFormat(char* buf, size_t cap, const char* format, va_list args);

// Raw conversion of the terminated source including its terminator into at most cap units.
// cap = 0 measures: the units needed with the terminator (0 when that does not fit an int).
// Otherwise gives the units written with the terminator, or 0 when they do not all fit, having
// then written the whole characters that fit (Windows may also write half a surrogate pair).
int ToUtf8(const Utf16Unit* src, char* dst, int cap);
int ToUtf16(const char* src, Utf16Unit* dst, int cap);

// The bounding rule shared by the narrow and UTF-16 formatters; format(buf, cap) is VFormat.
template <typename Ch, typename Format>
int Bounded(Ch* buf, int n, Format format) {
  if (!buf) {
    const int needed = format(nullptr, 0);
    return needed < 0 ? -1 : needed;
  }
  if (n < 1) return 0;
  buf[0] = 0;  // a formatter that fails early leaves a defined text
  const int r = format(buf, static_cast<size_t>(n));
  if (r > 0 && r < n) return r;
  buf[n - 1] = 0;
  int len = 0;
  while (buf[len]) ++len;
  return len;
}

}  // namespace text_platform
