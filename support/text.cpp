// The portable text helpers: bounding rules, the rings of temporary strings, conversions by size.
#include "support/text.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "support/text_platform.h"

using text_platform::Bounded;

// Each run of the lambda formats from its own copy of args, because a va_list that has been read
// cannot be read again.
int VBoundedFormat(char* buf, int n, const char* format, va_list args) {
  return Bounded(buf, n, [&](char* b, size_t cap) {
    va_list copy;
    va_copy(copy, args);
    const int r = text_platform::VFormat(b, cap, format, copy);
    va_end(copy);
    return r;
  });
}

int BoundedFormat(char* buf, int n, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = VBoundedFormat(buf, n, format, args);
  va_end(args);
  return r;
}

int BoundedFormatSys(SysChar* buf, int n, const SysChar* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = VBoundedFormatSys(buf, n, format, args);
  va_end(args);
  return r;
}

// Works in two passes, one with no buffer to measure and one to write; the second needs its own
// copy of args, taken before the first uses them up.
SysString VFormatSysString(const SysChar* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = VBoundedFormatSys(nullptr, 0, format, args);
  SysString s;
  if (n > 0) {
    // The formatter also writes a terminator: for 5 units the string grows to 6, then is cut back
    // to 5.
    s.resize(static_cast<size_t>(n) + 1);
    VBoundedFormatSys(&s[0], n + 1, format, again);
    s.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return s;
}

SysString FormatSysString(const SysChar* format, ...) {
  va_list args;
  va_start(args, format);
  SysString s = VFormatSysString(format, args);
  va_end(args);
  return s;
}

namespace {

constexpr int kTempFormatSlots = 64;
constexpr int kTempFormatMax = 4096;  // buffer bytes, terminator included
constexpr int kConversionSlots = 8;

// A temporary text lives until its ring comes round to the same slot: 64 further TempFormat calls,
// or 8 conversions in the same direction, counted over all threads.
std::atomic<char*> temp_format_ring[kTempFormatSlots];
std::atomic<uint32_t> temp_format_counter{0};
std::atomic<char*> to_utf8_ring[kConversionSlots];
std::atomic<uint32_t> to_utf8_counter{0};
std::atomic<Utf16Unit*> to_utf16_ring[kConversionSlots];
std::atomic<uint32_t> to_utf16_counter{0};

// Puts text into the slot the counter hands out and frees the string it displaces. The exchange
// keeps two threads from freeing one string twice.
template <typename Ch, size_t N>
Ch* PutInRing(std::atomic<Ch*> (&ring)[N], std::atomic<uint32_t>& counter, Ch* text) {
  // Both ring sizes divide 2^32, so the slots keep their order when the counter wraps.
  const uint32_t slot = counter.fetch_add(1) % N;
  delete[] ring[slot].exchange(text);
  return text;
}

template <typename Ch>
int BoundedLength(const Ch* s, int max) {
  int len = 0;
  while (len < max && s[len]) ++len;
  return len;
}

constexpr char kEmpty8[] = "";
constexpr Utf16Unit kEmpty16[] = U16_TEXT("");

}  // namespace

const char* TempFormat(const char* format, ...) {
  char buf[kTempFormatMax];
  va_list args;
  va_start(args, format);
  const int len = VBoundedFormat(buf, kTempFormatMax, format, args);
  va_end(args);
  char* text = new char[static_cast<size_t>(len) + 1];
  std::memcpy(text, buf, static_cast<size_t>(len) + 1);
  return PutInRing(temp_format_ring, temp_format_counter, text);
}

// With n == 0 this only measures. Otherwise the converter is offered n - 1 bytes, which leaves
// room for a terminator, and the result never counts the terminator, whether or not the converter
// did.
int Utf16ToUtf8(const Utf16Unit* src, char* buf, int n) {
  if (n < 0) return 0;
  if (!src) src = kEmpty16;
  if (n == 0) return text_platform::ToUtf8(src, nullptr, 0);
  buf[0] = 0;
  if (n == 1) return 0;
  const int r = text_platform::ToUtf8(src, buf, n - 1);
  if (r > 0) {
    if (buf[r - 1] == 0) return r - 1;
    buf[r] = 0;
    return r;
  }
  // Too long: the converter leaves whole characters but no terminator. Clearing the tail first
  // (a character has at most 4 bytes) makes the bytes after them the terminator.
  const int k = std::min(n, 4);
  // With n = 10 the converter has 9 bytes and stops after 6 to 9 of them, since the next character
  // needs at most 4; bytes 6 to 9 are therefore cleared. The minimum covers buffers shorter than
  // 4.
  std::memset(buf + n - k, 0, static_cast<size_t>(k));
  text_platform::ToUtf8(src, buf, n - 1);
  const int len = BoundedLength(buf, n - 1);
  buf[len] = 0;
  return len;
}

int Utf8ToUtf16(const char* src, Utf16Unit* buf, int n) {
  if (n < 0) return 0;
  if (!src) src = kEmpty8;
  if (n == 0) return text_platform::ToUtf16(src, nullptr, 0);
  buf[0] = 0;
  if (n == 1) return 0;
  // A converter that writes whole characters only may leave the last unit untouched.
  buf[n - 2] = 0;
  const int r = text_platform::ToUtf16(src, buf, n - 1);
  if (r > 0) {
    if (buf[r - 1] == 0) return r - 1;
    buf[r] = 0;
    return r;
  }
  // With n = 10, a pair that does not fit can leave buf[8] unwritten; the zero put there
  // beforehand then ends the text.
  int len = BoundedLength(buf, n - 1);
  // Half a surrogate pair is no character: the text ends before it.
  if (len > 0 && buf[len - 1] >= 0xD800 && buf[len - 1] <= 0xDBFF) --len;
  buf[len] = 0;
  return len;
}

char* Utf16ToUtf8Dup(const Utf16Unit* src) {
  const int needed = Utf16ToUtf8(src, nullptr, 0);
  // INT32_MAX is refused because needed + 1 would overflow an int.
  if (needed <= 0 || needed == INT32_MAX) return nullptr;
  char* text = new char[static_cast<size_t>(needed) + 1];
  Utf16ToUtf8(src, text, needed + 1);
  return text;
}

Utf16Unit* Utf8ToUtf16Dup(const char* src) {
  const int needed = Utf8ToUtf16(src, nullptr, 0);
  if (needed <= 0 || needed == INT32_MAX) return nullptr;
  Utf16Unit* text = new Utf16Unit[static_cast<size_t>(needed) + 1];
  Utf8ToUtf16(src, text, needed + 1);
  return text;
}

// A failed conversion gives null, which still takes a slot and frees the string that was there.
const char* Utf16ToUtf8Temp(const Utf16Unit* src) {
  return PutInRing(to_utf8_ring, to_utf8_counter, Utf16ToUtf8Dup(src));
}

const Utf16Unit* Utf8ToUtf16Temp(const char* src) {
  return PutInRing(to_utf16_ring, to_utf16_counter, Utf8ToUtf16Dup(src));
}

// A negative len means not yet measured, so code that changes str must reset it, as StrAssign
// does; a null str counts as 0.
int32_t TStr::Length() {
  if (len < 0) len = str ? static_cast<int32_t>(std::strlen(str)) : 0;
  return len;
}

void StrAssign(TStr& holder, const char* text) {
  // Assigning the holder's own pointer must stop here, or the text would be freed before it is
  // copied.
  if (text && text == holder.str) return;
  delete[] holder.str;
  holder.str = nullptr;
  holder.len = -1;
  if (text) {
    const size_t size = std::strlen(text) + 1;
    holder.str = new char[size];
    std::memcpy(holder.str, text, size);
  }
}

// The terminator is copied before the loop tests it, so dst needs one byte more than the length
// returned.
int StrCopy(char* dst, const char* src) {
  int n = 0;
  while ((dst[n] = src[n]) != 0) ++n;
  return n;
}
