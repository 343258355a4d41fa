// Fuzz target: the text conversions. UTF-8 and UTF-16 each way, whole and bounded (any bytes, any
// units, lone surrogates included), the console writer's CR LF rule and bounded formatting.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "support/console.h"
#include "support/text.h"

namespace {

using U16 = std::u16string;

// The code points of well-formed UTF-8, or false at the first ill-formed sequence.
bool DecodeStrict(const std::string& s, std::u32string* out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t v = n == 1 ? c : c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      v = v << 6 | (b(i + k) & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    out->push_back(v);
    i += n;
  }
  return true;
}

// The UTF-16 units with each lone surrogate as U+FFFD: what a round trip through UTF-8 gives.
U16 Repaired(const U16& u) {
  U16 r;
  for (size_t i = 0; i < u.size(); ++i) {
    const bool high = u[i] >= 0xD800 && u[i] <= 0xDBFF, low = u[i] >= 0xDC00 && u[i] <= 0xDFFF;
    if (high && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      r += u.substr(i++, 2);
    } else {
      r.push_back(high || low ? u'\xFFFD' : u[i]);
    }
  }
  return r;
}

// A bounded conversion into exactly n units: terminated, a prefix of the whole text, cut only
// between characters and only where the next one would not fit.
template <typename Ch, typename Src>
void CheckBounded(int (*convert)(const Src*, Ch*, int), const Src* src, const std::basic_string<Ch>& whole,
                  int n, bool (*continues)(const std::basic_string<Ch>&, size_t)) {
  std::unique_ptr<Ch[]> buf(new Ch[static_cast<size_t>(n)]);
  const int r = convert(src, buf.get(), n);
  FUZZ_CHECK(r >= 0 && r <= n - 1 && buf[static_cast<size_t>(r)] == 0);
  const size_t len = static_cast<size_t>(r);
  FUZZ_CHECK(whole.compare(0, len, buf.get(), len) == 0);
  if (len < whole.size()) {
    FUZZ_CHECK(!continues(whole, len));  // a character boundary
    size_t next = len + 1;
    while (next < whole.size() && continues(whole, next)) ++next;
    FUZZ_CHECK(next > static_cast<size_t>(n - 1));  // the next character would not fit
  }
}

bool Utf8Continues(const std::string& s, size_t at) { return (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80; }
bool Utf16Continues(const U16& s, size_t at) { return s[at] >= 0xDC00 && s[at] <= 0xDFFF && at > 0 && s[at - 1] >= 0xD800 && s[at - 1] <= 0xDBFF; }

void Utf8Side(const std::string& text, FuzzedDataProvider& in) {
  std::unique_ptr<char16_t[]> dup(Utf8ToUtf16Dup(text.c_str()));
  FUZZ_CHECK(dup);
  const U16 whole(dup.get());
  FUZZ_CHECK(Utf8ToUtf16(text.c_str(), nullptr, 0) == static_cast<int>(whole.size()) + 1);
  std::unique_ptr<char[]> back(Utf16ToUtf8Dup(whole.c_str()));
  FUZZ_CHECK(back);
  std::u32string points;
  FUZZ_CHECK(DecodeStrict(back.get(), &points));  // whatever came in, well-formed text comes out
  if (DecodeStrict(text, &points)) FUZZ_CHECK(text == back.get());
  const int n = in.ConsumeIntegralInRange<int>(1, static_cast<int>(whole.size()) + 2);
  CheckBounded<char16_t, char>(Utf8ToUtf16, text.c_str(), whole, n, Utf16Continues);
}

void Utf16Side(const U16& units, FuzzedDataProvider& in) {
  std::unique_ptr<char[]> dup(Utf16ToUtf8Dup(units.c_str()));
  FUZZ_CHECK(dup);
  const std::string whole(dup.get());
  FUZZ_CHECK(Utf16ToUtf8(units.c_str(), nullptr, 0) == static_cast<int>(whole.size()) + 1);
  std::u32string points;
  FUZZ_CHECK(DecodeStrict(whole, &points));
  std::unique_ptr<char16_t[]> back(Utf8ToUtf16Dup(whole.c_str()));
  FUZZ_CHECK(back && U16(back.get()) == Repaired(units));
  const int n = in.ConsumeIntegralInRange<int>(1, static_cast<int>(whole.size()) + 2);
  CheckBounded<char, char16_t>(Utf16ToUtf8, units.c_str(), whole, n, Utf8Continues);
}

// Each LF not after a CR becomes CR LF while both fit; a character that does not fit ends the copy.
void CrLfRule(const std::string& src, int cap) {
  std::string want;
  for (size_t i = 0; i < src.size(); ++i) {
    const bool bare_lf = src[i] == '\n' && (i == 0 || src[i - 1] != '\r');
    const size_t room = static_cast<size_t>(cap - 1) - want.size();
    if (room == 0) break;
    if (bare_lf && room >= 2) want += '\r';
    want += src[i];
  }
  std::unique_ptr<char[]> dst(new char[static_cast<size_t>(cap)]);
  const int r = ExpandLfToCrLf(src.c_str(), dst.get(), cap);
  FUZZ_CHECK(r == static_cast<int>(want.size()) && std::string(dst.get()) == want);
}

void Formatting(const std::string& text, FuzzedDataProvider& in) {
  const int width = in.ConsumeIntegralInRange<int>(0, 10000);
  const std::string whole = std::string(width > static_cast<int>(text.size()) ? width - text.size() : 0, ' ') + text;
  FUZZ_CHECK(TempFormat("%*s", width, text.c_str()) == whole.substr(0, 4095));
  const int n = in.ConsumeIntegralInRange<int>(0, static_cast<int>(whole.size()) + 2);
  std::unique_ptr<char[]> buf(new char[static_cast<size_t>(n) + 1]);
  FUZZ_CHECK(BoundedFormat(nullptr, 0, "%*s", width, text.c_str()) == static_cast<int>(whole.size()));
  const int r = BoundedFormat(n ? buf.get() : nullptr, n, "%*s", width, text.c_str());
  if (n == 0) return;
  FUZZ_CHECK(r == std::min(n - 1, static_cast<int>(whole.size())) && buf[static_cast<size_t>(r)] == 0);
  FUZZ_CHECK(whole.compare(0, static_cast<size_t>(r), buf.get()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string text = in.ConsumeRandomLengthString(size);
  const std::string terminated(text.c_str());  // the conversions read up to a NUL
  Utf8Side(terminated, in);
  CrLfRule(terminated, in.ConsumeIntegralInRange<int>(1, static_cast<int>(terminated.size()) * 2 + 2));
  Formatting(terminated, in);
  U16 units;
  while (in.remaining_bytes() >= 2) {
    const char16_t u = in.ConsumeIntegral<char16_t>();
    if (!u) break;
    units.push_back(u);
  }
  Utf16Side(units, in);
  return 0;
}
