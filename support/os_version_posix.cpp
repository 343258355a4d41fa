// Linux: no version numbers are needed, and there is no older enumeration to fall back to.
#include "support/os_version.h"

TOsVersion ReadOsVersion() { return TOsVersion{}; }

bool IsWin7OrLater() { return true; }
