// The running system's version: the numbers captured at start-up and the Windows 7 test on them.
#pragma once

#include <cstdint>

// The version numbers the system reports; all 0 when it would not say (and on Linux, where
// nothing reads them).
struct TOsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t platform = 0;
};

// Captured once by the start-up's static stage before main, never written again.
const TOsVersion& OsVersion();

// Asks the system for its version numbers; the static stage calls it once.
TOsVersion ReadOsVersion();

// Windows 7 (6.1) or later by the given numbers, compared unsigned.
bool IsWin7OrLater(const TOsVersion& v);

// For the running system: by OsVersion() on Windows; always true on Linux, which has the
// cheaper enumeration anyway.
bool IsWin7OrLater();
