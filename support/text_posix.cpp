// Text helpers on POSIX systems: the C library's formatter and a small UTF-8/UTF-16 codec.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/text.h"
#include "support/text_platform.h"

namespace text_platform {

int VFormat(char* buf, size_t cap, const char* format, va_list args) {
  return std::vsnprintf(buf, cap, format, args);
}

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one character at s[i] and moves i past it. An ill-formed sequence yields U+FFFD for
// its longest valid-looking start (the maximal subpart), so each bad byte run costs one U+FFFD
// and the byte that broke it is read again as the start of the next character.
uint32_t DecodeUtf8(const unsigned char* s, size_t& i) {
  const unsigned char b0 = s[i++];
  if (b0 < 0x80) return b0;
  int more;
  uint32_t c;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte; later ones are 80..BF
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    more = 1, c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    more = 2, c = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    more = 3, c = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kReplacement;
  }
  for (int k = 0; k < more; ++k) {
    const unsigned char b = s[i];
    if (b < lo || b > hi) return kReplacement;  // also stops at the terminator
    lo = 0x80, hi = 0xBF;
    c = (c << 6) | (b & 0x3Fu);
    ++i;
  }
  return c;
}

int EncodeUtf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

int EncodeUtf16(uint32_t c, char16_t* out) {
  if (c < 0x10000) {
    out[0] = static_cast<char16_t>(c);
    return 1;
  }
  c -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}

bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Runs the whole source with its terminator through encode: counts when cap is 0, otherwise
// writes whole characters while they fit (the Windows converters' contract).
template <typename Out, typename Next, typename Encode>
int Convert(Out* dst, int cap, Next next, Encode encode) {
  int64_t total = 0;
  for (;;) {
    const uint32_t c = next();
    Out units[4];
    const int len = encode(c, units);
    if (cap == 0) {
      total += len;
      if (total > INT_MAX) return 0;
    } else {
      if (total + len > cap) return 0;
      std::memcpy(dst + total, units, sizeof(Out) * static_cast<size_t>(len));
      total += len;
    }
    if (c == 0) return static_cast<int>(total);
  }
}

}  // namespace

int ToUtf8(const Utf16Unit* src, char* dst, int cap) {
  size_t i = 0;
  auto next = [&]() -> uint32_t {
    const uint32_t u = src[i++];
    if (IsHigh(u) && IsLow(src[i])) return 0x10000 + ((u - 0xD800) << 10) + (src[i++] - 0xDC00u);
    return IsHigh(u) || IsLow(u) ? kReplacement : u;
  };
  return Convert(dst, cap, next, EncodeUtf8);
}

int ToUtf16(const char* src, Utf16Unit* dst, int cap) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  size_t i = 0;
  auto next = [&]() { return DecodeUtf8(s, i); };
  return Convert(dst, cap, next, EncodeUtf16);
}

}  // namespace text_platform

int VBoundedFormatSys(SysChar* buf, int n, const SysChar* format, va_list args) {
  return VBoundedFormat(buf, n, format, args);
}

SysString Utf8ToSys(std::string text) { return text; }  // taken over, never copied
