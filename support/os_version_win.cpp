// The Windows version as GetVersionExA reports it; the manifest's compatibility list lets it
// report the real one rather than the last version the tool was built for.
#include <windows.h>

#include "support/os_version.h"

static_assert(sizeof(OSVERSIONINFOA) == 148, "the record size the system is told");

TOsVersion ReadOsVersion() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = 148;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL ok = GetVersionExA(&v);
#pragma GCC diagnostic pop
  TOsVersion r;
  if (ok) {
    r.major = v.dwMajorVersion;
    r.minor = v.dwMinorVersion;
    r.build = v.dwBuildNumber;
    r.platform = v.dwPlatformId;
  }
  return r;
}

bool IsWin7OrLater() { return IsWin7OrLater(OsVersion()); }
