// Fuzz target: path text. Wildcard matching of any pattern against any name, the bounded copies and
// joins of the path helpers, the prefix a list form shows, the list name's algorithm hint, and the
// folding of a path into a full one (read against the real file system, bounded by any buffer).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/format/list_format.h"
#include "app/lists/plain_type.h"
#include "app/walk/dir_enum.h"
#include "fuzz_check.h"
#include "support/path.h"

namespace {

// Splits well-formed UTF-8 into its characters; false for anything else.
bool Characters(const std::string& s, std::vector<std::string>* out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    out->push_back(s.substr(i, n));
    i += n;
  }
  return true;
}

// Whether the pattern's characters match the name's: * any run of characters, ? exactly one.
bool Matches(const std::vector<std::string>& p, const std::vector<std::string>& n) {
  // can[j]: the pattern so far matches the first j characters of the name.
  std::vector<char> can(n.size() + 1, 0);
  can[0] = 1;
  for (const std::string& c : p) {
    std::vector<char> next(n.size() + 1, 0);
    for (size_t j = 0; j <= n.size(); ++j) {
      if (c == "*") next[j] = can[j] || (j > 0 && next[j - 1]);
      else if (j > 0) next[j] = can[j - 1] && (c == "?" || c == n[j - 1]);
    }
    can.swap(next);
  }
  return can[n.size()];
}

void Matching(const std::string& pattern, const std::string& name) {
  const bool got = MatchPattern(pattern.c_str(), name.c_str());
  std::vector<std::string> p, n;
  if (pattern.size() <= 300 && name.size() <= 300 && Characters(pattern, &p) && Characters(name, &n))
    FUZZ_CHECK(got == Matches(p, n));
  if (pattern.find_first_of("*?") == std::string::npos) FUZZ_CHECK(got == (pattern == name));
  FUZZ_CHECK(MatchPattern("*", name.c_str()));
  FUZZ_CHECK(MatchPattern(name.c_str(), name.c_str()));  // each wildcard matches itself
}

void Copies(const std::string& a, const std::string& b, long long n) {
  // Exactly the room each is given, so that a unit written past it is seen.
  const size_t room = n > 0 ? static_cast<size_t>(n) : 1;
  std::unique_ptr<char[]> dst(new char[room]);
  dst[0] = 'x';
  const int got = CopyBounded(dst.get(), a.c_str(), n);
  if (n <= 0) {
    FUZZ_CHECK(got == 0 && dst[0] == 'x');
  } else {
    FUZZ_CHECK(static_cast<size_t>(got) == std::min(a.size(), room - 1) && a.compare(0, static_cast<size_t>(got), dst.get()) == 0);
  }
  std::unique_ptr<char[]> copy(new char[a.size() + 1]);
  FUZZ_CHECK(CopyPath(copy.get(), a.c_str()) == static_cast<int>(a.size()) && a == copy.get());
  FUZZ_CHECK(a == DupPath(a.c_str()).get());

  const std::string joined = a + (a.empty() || a.back() == '/' ? "" : "/") + b;
  std::unique_ptr<char[]> j(new char[joined.size() + 1]);
  FUZZ_CHECK(JoinPath(j.get(), a.c_str(), b.c_str()) == static_cast<int>(joined.size()) && joined == j.get());
  std::memcpy(j.get(), a.c_str(), a.size() + 1);
  FUZZ_CHECK(JoinPath(j.get(), nullptr, b.c_str()) == static_cast<int>(joined.size()) && joined == j.get());
}

void Shown(const std::string& arg) {
  const std::string dir = GivenPrefix(arg.c_str(), true), file = GivenPrefix(arg.c_str(), false);
  FUZZ_CHECK(dir == (arg.empty() || arg.back() == '/' ? arg : arg + "/"));
  const size_t cut = arg.rfind('/');
  FUZZ_CHECK(file == (cut == std::string::npos ? "" : arg.substr(0, cut + 1)));

  std::string base = arg.substr(cut == std::string::npos ? 0 : cut + 1);
  for (char& c : base) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  // What a list's name says of its digests comes from its last part alone, in any case.
  for (size_t digits : {size_t{16}, size_t{32}, size_t{40}, size_t{64}, size_t{128}})
    FUZZ_CHECK(TypeByListName(arg, digits) == TypeByListName(base, digits));
}

void Folding(const std::string& arg, int cap) {
  std::unique_ptr<char[]> out(new char[static_cast<size_t>(cap)]);
  int file_part = -2, error = 0;
  const int len = ResolveFullPath(arg.c_str(), out.get(), cap, &file_part, &error);
  if (len == 0) {
    FUZZ_CHECK(error != 0);
    return;
  }
  FUZZ_CHECK(len > 0 && len < cap && out[static_cast<size_t>(len)] == 0 && std::strlen(out.get()) == static_cast<size_t>(len));
  const std::string full(out.get());
  FUZZ_CHECK(full[0] == '/');
  FUZZ_CHECK(file_part == -1 || (file_part > 0 && file_part <= len && full[static_cast<size_t>(file_part) - 1] == '/'));
  // Without "..", the text alone folds the path: no empty or "." part is left, and the parts are the
  // argument's own (after the working directory for a relative one).
  if (arg.find("..") == std::string::npos) {
    FUZZ_CHECK(full.find("//") == std::string::npos);
    FUZZ_CHECK(full.find("/./") == std::string::npos && (full.size() < 2 || full.compare(full.size() - 2, 2, "/.") != 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string a(in.ConsumeRandomLengthString(size).c_str());
  const std::string b(in.ConsumeRandomLengthString(size).c_str());
  Matching(a, b);
  Copies(a, b, in.ConsumeIntegralInRange<long long>(-2, static_cast<long long>(a.size()) + 2));
  Shown(a);
  Folding(a, in.ConsumeIntegralInRange<int>(1, 300));
  return 0;
}
