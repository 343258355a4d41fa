// The Windows 7 test on version numbers, the same on every system.
#include "support/os_version.h"

bool IsWin7OrLater(const TOsVersion& v) {
  return v.major > 6 || (v.major == 6 && v.minor >= 1);
}
