// WalkPath over the platform's enumeration: headers, stop-on-error rules, depth-first order,
// and the bounds that keep a deep tree or a link cycle from running away.
#include "app/walk.h"

#include <memory>
#include <vector>

#include "app/dir_enum.h"
#include "support/console.h"
#include "support/globals.h"
#include "support/path.h"

namespace {

// Directory of the last header printed, with prefix, without its final separator; persists
// across arguments so that files of one directory named one by one share a header.
std::unique_ptr<SysChar[]> last_printed_dir;

// The directories above the one being walked, for spotting a link back to one of them.
struct Ancestor {
  DirId id;
  const Ancestor* up;
};

bool IsDotOrDotDot(const SysChar* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

bool SameText(const SysChar* a, const SysChar* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Room for name, separator, "*" and terminator after dirlen, within what the system can open.
bool Fits(int dirlen, const SysChar* name) {
  return dirlen + static_cast<long long>(TextLength(name)) + 3 <= kSystemPathMax;
}

void PrintTooLong(SysChar* path, int dirlen, int display_offset, const SysChar* name) {
  const SysChar saved = path[dirlen];
  path[dirlen] = 0;
  ReportPathTooLong(path + display_offset, name);
  path[dirlen] = saved;
}

bool Walk(TFileHasher& hasher, SysChar* path, int dirlen, int display_offset, const Ancestor* up) {
  if (dirlen <= 0) {
    ConsolePrintf(SYS_TEXT("len <= 0 \"%s\"\n"), path + display_offset);
    run_failed = true;
    return false;
  }
  std::vector<std::unique_ptr<SysChar[]>> subdirs;
  Ancestor self{};
  {
    TDirEnum listing;
    if (!listing.Open(path, dirlen)) {
      ConsolePrintf(SYS_TEXT("\"%s\" not found\n"), path + display_offset);
      run_failed = true;
      return false;
    }
    self = Ancestor{listing.id(), up};
    for (const Ancestor* a = up; a; a = a->up) {
      if (a->id == self.id) {
        path[dirlen - 1] = 0;
        ConsolePrintf(SYS_TEXT("\"%s\" leads back to a directory above it: not walked again\n"),
                      path + display_offset);
        path[dirlen - 1] = kPathSep;
        return true;
      }
    }
    bool header_done = false;
    DirEntry e;
    while (listing.Next(&e)) {
      if (IsDotOrDotDot(e.name)) continue;
      if (e.is_dir) {
        if (recursive) subdirs.push_back(DupPath(e.name));
        continue;
      }
      if (!Fits(dirlen, e.name)) {
        PrintTooLong(path, dirlen, display_offset, e.name);
        if (stop_on_error) break;
        continue;
      }
      CopyPath(path + dirlen, e.name);
      // The list forms name every file by its path and have no headers.
      if (!header_done && hasher.format() == OutputFormat::kVorsum) {
        header_done = true;
        const SysChar saved = path[dirlen - 1];
        path[dirlen - 1] = 0;
        // Nothing shown yet differs from every directory, the root too, whose text without
        // its separator is empty on Linux.
        if (!last_printed_dir || !SameText(path, last_printed_dir.get())) {
          ConsolePrintf(SYS_TEXT("%s") PATH_SEP_TEXT SYS_TEXT(" :\n"), path + display_offset);
          last_printed_dir = DupPath(path);
        }
        path[dirlen - 1] = saved;
      }
      if (!hasher.HashFile(path, static_cast<size_t>(dirlen))) {
        run_failed = true;
        if (stop_on_error) break;
      }
    }
  }  // the listing is closed before any subdirectory is opened: one enumeration at a time

  for (const auto& name : subdirs) {
    if (!Fits(dirlen, name.get())) {
      PrintTooLong(path, dirlen, display_offset, name.get());
      if (stop_on_error) break;
      continue;
    }
    const int m = dirlen + CopyPath(path + dirlen, name.get());
    path[m] = kPathSep;
    path[m + 1] = '*';
    path[m + 2] = 0;
    if (!Walk(hasher, path, m + 1, display_offset, &self) && stop_on_error) break;
  }
  return true;
}

}  // namespace

void ReportPathTooLong(const SysChar* dir, const SysChar* name) {
  ConsolePrintf(SYS_TEXT("\"%s%s\" path too long\n"), dir, name);
  run_failed = true;
}

bool WalkPath(TFileHasher& hasher, SysChar* path, int dirlen, int display_offset) {
  return Walk(hasher, path, dirlen, display_offset, nullptr);
}

void ResetLastPrintedDir() { last_printed_dir.reset(); }
