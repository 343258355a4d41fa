// How a path argument is shown in the list forms, the same on every system.
#include "app/walk/resolve.h"

#include "support/path.h"

namespace {

// Windows paths may start with a drive ("C:"), which ends the typed prefix as a separator does.
constexpr bool kDriveLetters = kPathSep == SYS_TEXT('\\');

bool IsSeparator(SysChar c) { return c == '/' || c == kPathSep; }

}  // namespace

SysString GivenPrefix(const SysChar* arg, bool is_directory) {
  SysString s(arg);
  if (is_directory) {
    // "C:" names the drive's working directory: a separator would make it the drive's root.
    if (!s.empty() && !IsSeparator(s.back()) && !(kDriveLetters && s.back() == ':')) s += kPathSep;
    return s;
  }
  size_t cut = 0;
  for (size_t k = 0; k < s.size(); ++k)
    if (IsSeparator(s[k]) || (kDriveLetters && s[k] == ':')) cut = k + 1;  // "C:name" too
  return s.substr(0, cut);
}
