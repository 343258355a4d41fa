// Path helpers that are the same on every system.
#include "support/path.h"

// Copies and joins null-terminated paths in buffers the caller has sized; copies of a whole path
// drop a final high surrogate, and JoinPath builds on the other helpers.
size_t TextLength(const SysChar* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

int CopyBounded(SysChar* dst, const SysChar* src, long long n) {
  if (n <= 0) return 0;
  long long k = 0;
  for (; k < n - 1 && src[k]; ++k) dst[k] = src[k];
  dst[k] = 0;
  return static_cast<int>(k);
}

int CopyPath(SysChar* dst, const SysChar* src) {
  int k = 0;
  for (; src[k]; ++k) dst[k] = src[k];
  if (k > 0 && IsHighSurrogate(dst[k - 1])) --k;
  dst[k] = 0;
  return k;
}

std::unique_ptr<SysChar[]> DupPath(const SysChar* src) {
  const size_t n = TextLength(src);
  std::unique_ptr<SysChar[]> copy(new SysChar[n + 1]);
  for (size_t k = 0; k <= n; ++k) copy[k] = src[k];
  if (n > 0 && IsHighSurrogate(copy[n - 1])) copy[n - 1] = 0;
  return copy;
}

int JoinPath(SysChar* dst, const SysChar* src, const SysChar* tail) {
  // A null src, or src equal to dst, means dst already holds the path and grows in place.
  long long n = (!src || src == dst) ? static_cast<long long>(TextLength(dst)) : CopyPath(dst, src);
  if (n > 0 && dst[n - 1] != kPathSep) dst[n++] = kPathSep;
  // The bound keeps the total within an int; room in dst is the caller's duty.
  return static_cast<int>(n + CopyBounded(dst + n, tail, 2147483647LL - n));
}
