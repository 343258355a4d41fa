// Path helpers over the one path buffer: bounded and surrogate-aware copies, joining, long paths.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

#include "support/text.h"

// A path holds at most this many units with its terminator; buffers have one unit more.
constexpr int kPathMax = 32768;
constexpr int kPathBufUnits = kPathMax + 1;

#ifdef _WIN32
// The longest path the system opens, with its terminator (long-path form).
constexpr int kSystemPathMax = kPathMax;
constexpr SysChar kPathSep = L'\\';
#define PATH_SEP_TEXT L"\\"
#else
constexpr int kSystemPathMax = 4096;  // PATH_MAX: longer paths are refused by every call
constexpr SysChar kPathSep = '/';
#define PATH_SEP_TEXT "/"
#endif

// True for the first half of a UTF-16 surrogate pair; never for a byte of UTF-8 text.
inline bool IsHighSurrogate(SysChar c) {
  return (static_cast<unsigned>(static_cast<std::make_unsigned_t<SysChar>>(c)) + 0x2800u) % 0x10000u < 0x400u;
}

size_t TextLength(const SysChar* s);

// Copies at most n - 1 units and terminates; gives the number copied (0 and nothing written for n <= 0).
int CopyBounded(SysChar* dst, const SysChar* src, long long n);
// Unbounded copy that never ends in half a surrogate pair; gives the resulting length.
int CopyPath(SysChar* dst, const SysChar* src);
// A heap copy, also without a final high surrogate.
std::unique_ptr<SysChar[]> DupPath(const SysChar* src);
// Appends tail to dst (or to a copy of src in dst) after exactly one separator; gives the length.
int JoinPath(SysChar* dst, const SysChar* src, const SysChar* tail);
// Puts the system's long-path prefix in front where it has one; gives the prefix length, which is
// how much of the path messages leave out (0, 4 or 7 on Windows; always 0 on Linux).
int MakeLongPath(const SysChar* src, SysChar* dst);
