// Audits: the files of a tree, or of a second record, sorted against a record into unchanged,
// changed, new, missing and moved ones; and the update that writes the record anew from the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs/ordered_run.h"
#include "app/lists/record.h"
#include "app/read/file_hasher.h"
#include "app/walk/walk.h"
#include "support/text.h"

// The part of a record a walk of some paths covers, by the names' keys (NameKey): every entry when
// no path is given; else those at or under a path, and under a path whose last part holds * or ?
// those whose part there matches it. A record's entries outside are neither missing nor dropped.
class TAuditScope {
 public:
  TAuditScope() = default;
  explicit TAuditScope(const std::vector<SysString>& paths);
  bool Covers(std::string_view key) const;

 private:
  struct Part {
    std::string prefix;   // the path's key, or with a pattern the key of its folder
    std::string pattern;  // empty: the whole of prefix
  };
  std::vector<Part> parts_;
  bool all_ = true;
};

enum class AuditKind { kChanged, kNew, kMissing, kMoved, kFailed };

// A file as the walk (or a second record) found it; given to the sorter in walk order.
struct FoundFile {
  SysString name;        // as the list forms show it
  std::string key;       // NameKey(name)
  long entry = -1;       // the record's entry of that key, -1 for none
  uint64_t size = 0;     // the bytes hashed (or, taken from the record, the size it gives)
  int64_t mtime_ns = 0;  // known where the file was looked at (an update, --verbose, a record)
  std::string digests;   // raw, the record's algorithms in turn
  bool read = false;     // its digests were computed, not taken from the record
  bool failed = false;   // it could not be looked at or read: reason says why
  SysString reason;
};

// One line of an audit's report.
struct AuditLine {
  AuditKind kind = AuditKind::kNew;
  SysString name;  // the file's (for missing the record's); for moved its new name
  SysString from;  // moved: the record's name
  uint64_t was_size = 0, size = 0;  // changed: as recorded, as found
  int64_t was_mtime_ns = 0, mtime_ns = 0;
  SysString reason;  // failed: the line for standard error
};

struct AuditCounts {
  uint64_t unchanged = 0, changed = 0, added = 0, missing = 0, moved = 0, failed = 0;
  bool differs() const { return changed || added || missing || moved; }
};

// The sorting, on the walking thread in walk order. A file found under a recorded name is the same
// file, changed when a digest differs; a missing entry and a new file of the same size and digests
// are one file moved, paired one to one in walk and record order (an empty file never moves).
class TAuditSorter {
 public:
  TAuditSorter(const TRecord& record, const TAuditScope& scope)
      : record_(record), scope_(scope), seen_(record.size(), false), paired_(record.size(), false) {}
  void Take(FoundFile file);
  // An entry neither found nor missing, never kept: the record's own, where it lists itself.
  void PassOver(size_t entry) { seen_[entry] = true; }
  // After the last file: the moves paired, the lines of the walk in its order, then the missing
  // entries in record order.
  std::vector<AuditLine> Finish();
  const AuditCounts& counts() const { return counts_; }
  // After Finish: the record's entries the tree did not account for (not found, not moved) that
  // a record written anew keeps: those outside the scope, and with keep_missing all of them.
  std::vector<size_t> LeftOver(bool keep_missing) const;

 private:
  const TRecord& record_;
  const TAuditScope& scope_;
  std::vector<bool> seen_, paired_;
  std::vector<FoundFile> kept_;  // the files with a line of their own, in walk order
  AuditCounts counts_;
};

// An audit line as shown ("changed: photos/a.jpg", "moved: a -> b"), with its line end; a name
// holding a backslash or a line end escaped as in the gnu form, behind a "\". With details a
// changed file's line is followed by its recorded and found size and time.
SysString AuditLineText(const AuditLine& line, bool details);
// "audit: 19,990 unchanged, 3 changed, 4 new, 2 missing, 1 moved" (then ", N failed" when any),
// with details a second line with the files read and, for an update, those taken from the record.
SysString AuditSummary(const AuditCounts& counts, bool details, uint64_t read, uint64_t taken, bool update);

struct AuditOptions {
  SysString record;   // as given
  SysString against;  // a second record in place of the tree; empty: the tree
  bool update = false;
  bool rehash = false;  // an update reads every file, not only those whose size or time differ
  bool quiet = false;   // no summary
  bool status = false;  // nothing but what says the run could not be made
};

// An audit (or update) of the paths, or of the record's roots when none is given, through the
// run's workers; walk_path walks one path as the run walks its arguments. Prints the lines and the
// summary; true when nothing differed (for an update: the record was written) and nothing failed.
// With flights, the files read are kept in flight whenever they say files fly, and ahead (where
// given) lists the walk's directories ahead of it.
bool RunAudit(TOrderedRun& run, const Hashers& hashers, const AuditOptions& options,
              const std::vector<SysString>& paths,
              const std::function<bool(WalkOutput& out, const SysChar* path)>& walk_path,
              const HasherFlights* flights = nullptr, TDirAhead* ahead = nullptr);
