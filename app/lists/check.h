// Check mode: verifies the files named in digest lists and reports each one and a summary.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/format/list_format.h"
#include "app/jobs/ordered_run.h"
#include "app/read/file_hasher.h"
#include "app/walk/walk.h"

struct CheckOptions {
  HashType gnu_type = HashType::XXH3;  // the algorithm of "<hex>  <name>" lines; NONE: by length
  bool ignore_missing = false;         // a missing file is neither shown nor counted
  bool quiet = false;                  // no OK lines
  bool status = false;                 // nothing at all: the exit code tells
  bool strict = false;                 // a malformed line fails the check
};

struct CheckCounts {
  uint64_t failed = 0;      // digest differs
  uint64_t unreadable = 0;  // could not be opened or read
  uint64_t malformed = 0;
  uint64_t verified = 0;    // files hashed, whatever the verdict
  bool list_failed = false; // a list could not be read or held nothing to check
};

// Checks the entries of one list ("-" is standard input), read line by line as they are checked:
// the files are hashed by the run's workers (hashers has one per worker) and their verdicts shown
// in list order. A list that cannot be read is said on standard error (unless status); the counts
// are complete when it returns.
// With flights, the files are kept in flight whenever they say files fly.
void CheckList(TOrderedRun& run, const Hashers& hashers, const SysString& list, const CheckOptions& options,
               CheckCounts* counts, const HasherFlights* flights = nullptr);

// The summary lines for standard error ("WARNING: ..."), empty when there is nothing to say.
SysString CheckSummary(const CheckCounts& counts);

// The lists a command-line argument names: the argument itself, or, when its last part holds "*"
// or "?", every file that matches it (directories aside) in the order of their names, each named
// as the argument was typed up to its last separator. False, with the line that says why, when
// the pattern matches no file or its directory cannot be listed.
bool ExpandListPattern(const SysString& arg, std::vector<SysString>* lists, SysString* failure);

// Checks each list that next_list gives until it gives false (none given at all is said on standard
// error), prints the summary unless told to be silent, and gives true when every entry was OK (and,
// with strict, every line well formed). next_list says whether its list may be a pattern (one from
// the command line) or is a name as it stands (one read from a list of names).
bool CheckLists(TOrderedRun& run, const Hashers& hashers,
                const std::function<bool(SysString* list, bool* may_be_pattern)>& next_list,
                const CheckOptions& options, const HasherFlights* flights = nullptr);
