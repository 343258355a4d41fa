// The platform's own text unit and the text helpers: bounded formatting, rings of temporary
// strings, UTF-16/UTF-8 conversion and small owned-string tools.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// The checker of C99 formats: GCC's gnu_printf; clang (the fuzz build) knows only printf, which
// checks the same formats on Linux.
#ifdef __clang__
#define VORSUM_C99_PRINTF printf
#else
#define VORSUM_C99_PRINTF gnu_printf
#endif

// A format string follows its own width: in a UTF-16 format %s and %c take UTF-16 text, in a
// narrow format narrow text (%ls / %hs name the other width explicitly).
#ifdef _WIN32
using SysChar = wchar_t;
#define SYS_TEXT(s) L##s
using Utf16Unit = wchar_t;
#define U16_TEXT(s) L##s
#define SYS_PRINTF_FORMAT(fmt, args)  // the compiler checks narrow formats only
#else
using SysChar = char;
#define SYS_TEXT(s) s
using Utf16Unit = char16_t;
#define U16_TEXT(s) u##s
#define SYS_PRINTF_FORMAT(fmt, args) __attribute__((format(VORSUM_C99_PRINTF, fmt, args)))
#endif
// Narrow formats follow the C99 rules on every platform (%lld, %zu, %.1f alike everywhere).
#define NARROW_PRINTF_FORMAT(fmt, args) __attribute__((format(VORSUM_C99_PRINTF, fmt, args)))

// Heap strings handed to the caller (the ...Dup results) are allocated with new[] and freed by
// the caller with delete[]. Ring results (TempFormat, ...Temp) belong to their ring: they stay
// valid until 64 later TempFormat calls, or 8 later calls of the same conversion direction.

// Bounded formatting. With a null buffer only measures: the length the text needs without the
// terminator, or -1 when the format cannot be applied. With a buffer and n < 1 stores nothing and
// gives 0. Otherwise stores at most n - 1 characters, always terminated, and gives the stored
// length (n - 1 when the text was cut), never negative.
int BoundedFormat(char* buf, int n, const char* format, ...) NARROW_PRINTF_FORMAT(3, 4);
int VBoundedFormat(char* buf, int n, const char* format, va_list args) NARROW_PRINTF_FORMAT(3, 0);
#ifdef _WIN32
// The same in UTF-16 units with a UTF-16 format. Only Windows has it: elsewhere the wide C
// formatter neither follows the own-width rule nor measures, and no code there needs one.
int BoundedFormatW(wchar_t* buf, int n, const wchar_t* format, ...);
int VBoundedFormatW(wchar_t* buf, int n, const wchar_t* format, va_list args);
#endif
// BoundedFormatW on Windows, BoundedFormat elsewhere: for texts written once in SYS_TEXT.
int BoundedFormatSys(SysChar* buf, int n, const SysChar* format, ...) SYS_PRINTF_FORMAT(3, 4);
int VBoundedFormatSys(SysChar* buf, int n, const SysChar* format, va_list args)
    SYS_PRINTF_FORMAT(3, 0);

using SysString = std::basic_string<SysChar>;
// The whole formatted text, however long; empty when the format cannot be applied.
SysString FormatSysString(const SysChar* format, ...) SYS_PRINTF_FORMAT(1, 2);
SysString VFormatSysString(const SysChar* format, va_list args) SYS_PRINTF_FORMAT(1, 0);

// UTF-8 (a list's line, a record's name) as the platform's own text: taken over as it is on
// Linux, converted on Windows.
SysString Utf8ToSys(std::string text);

// Formats into a ring of 64 temporary strings (at most 4095 characters) and gives the result.
const char* TempFormat(const char* format, ...) NARROW_PRINTF_FORMAT(1, 2);

// Bounded conversions of a terminated text (a null source counts as empty). n = 0 only measures
// and gives the size needed including the terminator; n = 1 stores an empty text. Otherwise at
// most n - 1 units are stored, cut after the last whole character that fits, always terminated,
// and the stored length is given. Invalid sequences become U+FFFD.
int Utf16ToUtf8(const Utf16Unit* src, char* buf, int n);
int Utf8ToUtf16(const char* src, Utf16Unit* buf, int n);
// The whole text in a new heap string; null only when its size does not fit an int.
char* Utf16ToUtf8Dup(const Utf16Unit* src);
Utf16Unit* Utf8ToUtf16Dup(const char* src);
// The whole text in the direction's ring of 8 strings.
const char* Utf16ToUtf8Temp(const Utf16Unit* src);
const Utf16Unit* Utf8ToUtf16Temp(const char* src);

// An owned narrow text (or none) with its length, cached once measured.
struct TStr {
  char* str = nullptr;
  int32_t len = -1;  // -1 while not measured

  TStr() = default;
  ~TStr() { delete[] str; }
  TStr(const TStr&) = delete;
  TStr& operator=(const TStr&) = delete;

  int32_t Length();
  const char* c_str() const { return str ? str : ""; }
};

// Gives the holder its own copy of text (none for null); the holder's own string is kept as is.
void StrAssign(TStr& holder, const char* text);

// Copies src with its terminator into dst (sized by the caller); gives the characters copied.
int StrCopy(char* dst, const char* src);
