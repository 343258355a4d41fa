// The platform's own text unit: UTF-16 on Windows, UTF-8 bytes elsewhere.
#pragma once

#ifdef _WIN32
using SysChar = wchar_t;
#define SYS_TEXT(s) L##s
#else
using SysChar = char;
#define SYS_TEXT(s) s
#endif
