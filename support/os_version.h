// The running system's version, as far as the tool cares.
#pragma once

// Windows 7 or later (6.1+); on Linux always true: it has the cheaper enumeration anyway.
bool IsWin7OrLater();
