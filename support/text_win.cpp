// Text helpers on Windows: mingw-w64's own C99 formatter and the system's UTF-8 code page.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "support/text.h"
#include "support/text_platform.h"

// Formatting goes through __mingw_vsnprintf / __mingw_vsnwprintf, linked statically from
// libmingwex: they handle %lld, %zu and %.1f the same on every Windows version (msvcrt.dll of old
// systems lacks %lld) and give the C99 results the bounding rule relies on (the full length when
// cut, measuring with a null buffer). They read %s in a wide format as a narrow string, the C99
// rule, so wide formats are first rewritten to name the width explicitly.

namespace text_platform {

int VFormat(char* buf, size_t cap, const char* format, va_list args) {
  return __mingw_vsnprintf(buf, cap, format, args);
}

int ToUtf8(const Utf16Unit* src, char* dst, int cap) {
  return WideCharToMultiByte(CP_UTF8, 0, src, -1, cap ? dst : nullptr, cap, nullptr, nullptr);
}

int ToUtf16(const char* src, Utf16Unit* dst, int cap) {
  return MultiByteToWideChar(CP_UTF8, 0, src, -1, cap ? dst : nullptr, cap);
}

}  // namespace text_platform

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsOneOf(wchar_t c, const wchar_t* set) { return c && std::wcschr(set, c); }

// Turns a wide format of the own-width rule into the C99 rule: a bare %s / %c becomes %ls / %lc,
// %S / %C (the other width) becomes %hs / %hc; everything else is copied. out has room for
// wcslen(format) + one unit per '%' + the terminator.
void RewriteWideFormat(const wchar_t* f, wchar_t* out) {
  while (*f) {
    const wchar_t c = *out++ = *f++;
    if (c != L'%') continue;
    if (*f == L'%') {
      *out++ = *f++;
      continue;
    }
    while (IsOneOf(*f, L"-+ #0'")) *out++ = *f++;  // flags
    while (*f == L'*' || IsDigit(*f)) *out++ = *f++;  // width
    if (*f == L'.')
      for (*out++ = *f++; *f == L'*' || IsDigit(*f);) *out++ = *f++;  // precision
    bool sized = false;
    while (IsOneOf(*f, L"hlLqjztIw")) {
      sized = true;
      *out++ = *f++;
      while (IsDigit(*f)) *out++ = *f++;  // I32, I64
    }
    if (!sized && (*f == L's' || *f == L'c')) {
      *out++ = L'l';
    } else if (!sized && (*f == L'S' || *f == L'C')) {
      *out++ = L'h';
      *out++ = static_cast<wchar_t>(*f++ - L'S' + L's');
      continue;
    }
    if (*f) *out++ = *f++;
  }
  *out = 0;
}

}  // namespace

int VBoundedFormatW(wchar_t* buf, int n, const wchar_t* format, va_list args) {
  size_t room = 1;
  for (const wchar_t* p = format; *p; ++p) room += *p == L'%' ? 2 : 1;
  wchar_t local[512];
  std::vector<wchar_t> heap;  // only for formats too long for the stack
  wchar_t* rewritten = local;
  if (room > sizeof local / sizeof local[0]) {
    heap.resize(room);
    rewritten = heap.data();
  }
  RewriteWideFormat(format, rewritten);
  return text_platform::Bounded(buf, n, [&](wchar_t* b, size_t cap) {
    va_list copy;
    va_copy(copy, args);
    const int r = __mingw_vsnwprintf(b, cap, rewritten, copy);
    va_end(copy);
    return r;
  });
}

int BoundedFormatW(wchar_t* buf, int n, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = VBoundedFormatW(buf, n, format, args);
  va_end(args);
  return r;
}

int VBoundedFormatSys(SysChar* buf, int n, const SysChar* format, va_list args) {
  return VBoundedFormatW(buf, n, format, args);
}

SysString Utf8ToSys(std::string text) {
  if (text.empty()) return SysString();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  SysString s(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &s[0], n);
  return s;
}
