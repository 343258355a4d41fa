// The run driver: options, usage and reports, run set-up, the per-argument loop, totals, exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/format/list_format.h"
#include "app/progress/progress.h"
#include "app/walk/resolve.h"
#include "digest/message_digest.h"
#include "support/text.h"

constexpr const char* kVersionText = "5.3.0";

struct RunSettings {
  HashType algorithm = HashType::XXH3;
  bool algorithm_given = false;  // a check then reads every plain list line with it
  bool use_cache = false;
  uint64_t io_unit_kib = 0;  // as given; 0: the default (1024)
  uint64_t ovl = 0;          // reads in flight as given; 0: the default (8)
  int first_path = 0;    // index of the first path argument
  OutputFormat format = OutputFormat::kVorsum;
  bool format_given = false;
  bool check = false;           // the paths are digest lists to verify
  bool ignore_missing = false;  // the check modifiers, meaningful with check only
  bool quiet = false;
  bool status = false;
  bool strict = false;
  const SysChar* files_from = nullptr;  // more paths, read from this list after the command line's
  bool files_from_nul = false;          // its names end in NUL bytes (--files0-from), not line ends
  uint64_t jobs = 1;  // files hashed at once, each by a thread of its own; 0: one per processor
  // The status line on standard error's terminal (there is one only there): --progress and
  // --no_progress, the last one given.
  ProgressChoice progress = ProgressChoice::kAuto;
  SysString usage_error;  // after kUsage: the line that names the word refused and why
};

// The most threads --jobs starts: more would only hold a read pool each without reading faster.
constexpr uint64_t kMaxJobs = 256;

enum class ParseResult { kRun, kUsage, kVersion, kBuildInfo, kHelp };

// Reads the options of argv[1..argc) into settings and the run flags. kVersion, kBuildInfo and
// kHelp are returned the moment those options are met; kUsage for anything else that is not a run,
// with settings->usage_error saying why. A lone "-" is a path (standard input): no option is so
// spelled.
ParseResult ParseOptions(int argc, const SysChar* const* argv, RunSettings* settings);

// The fixed texts, in the platform's own form.
const SysChar* UsageText();

// One line of --help: an option the usage text does not name, as typed, and what it does.
struct OptionHelp {
  const SysChar* option;
  const SysChar* effect;
};
// The options --help shows after the usage text, in its order; *count gets how many.
const OptionHelp* MoreOptions(size_t* count);
// The --help text: the usage text, then a line for each of MoreOptions, every line within 79
// columns.
SysString HelpText();
// Formats the reports, as they go to standard error.
const SysChar* VersionReport();
const SysChar* BuildReport();
// The copyright line cut out of a version stamp ("@(#)" line TAB tag): from its first 'C' up to
// its first TAB, or empty when either is missing or the TAB comes first.
void CutCopyrightLine(const char* stamp, char* out, int cap);

// Prints the totals line of a run that hashed files and bytes in elapsed_ms milliseconds; the
// rate shows 0.0 when no time could be measured.
void PrintTotals(uint64_t files, uint64_t bytes, uint64_t elapsed_ms);

struct WalkOutput;

// One path argument of the run: resolved into a, given the long-path form and, for a directory,
// its "*" pattern, resolved again into b (both kPathBufUnits units) and walked; prints the line of
// whatever failed. False when the run stops after it. is_directory is the check the argument's
// full path is given to (IsDirectoryPath in the tool). With literal the last part is a name, not
// a pattern (a directory so named is still walked whole): a name read from a list.
bool HashArgument(WalkOutput& out, const SysChar* arg, SysChar* a, SysChar* b,
                  bool (*is_directory)(const SysChar* path), bool literal = false);

// The whole tool after start-up: gives the process exit code.
int ToolMain(int argc, const SysChar* const* argv);

// Platform primitives of the driver.
// The fixed texts (usage, version and build reports, the pause) to standard error, whole; every
// other text there goes through ErrPrint.
void ErrWrite(const SysChar* text);
uint64_t NowMs();                                      // one millisecond clock for the run timer
const SysChar* Utf8ToSysTemp(const char* text);        // UTF-8 to the platform's text, ring-owned
bool StartedWithOwnConsole();                          // a console window of the tool's own
void WaitForKey();
int ProcessorsAvailable();                             // processors the process may run on, at least 1
