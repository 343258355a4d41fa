// Linux has no older enumeration to fall back to.
#include "support/os_version.h"

bool IsWin7OrLater() { return true; }
