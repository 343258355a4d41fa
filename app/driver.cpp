// The run driver, the same on every system: option table, texts, set-up, loop, totals.
#include "app/driver.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "app/input/list_source.h"
#include "app/jobs/ordered_run.h"
#include "app/lists/audit.h"
#include "app/lists/check.h"
#include "app/lists/record.h"
#include "app/progress/progress.h"
#include "app/read/file_hasher.h"
#include "app/read/flight_io.h"
#include "app/input/standard_input.h"
#include "app/walk/walk.h"
#include "support/console.h"
#include "support/error_text.h"
#include "support/globals.h"
#include "support/path.h"

namespace {

#ifdef _WIN32
constexpr bool kSlashStartsOption = true;   // "/-md5" is "--md5" there
#define NOTICE_EOL "\r\n"
#define TOOLCHAIN_NAME "mingw-w64 gcc"
#else
constexpr bool kSlashStartsOption = false;  // "/" starts an absolute path
#define NOTICE_EOL "\n"
#define TOOLCHAIN_NAME "gcc"
#endif

// Version stamps: searchable in the binary, and the source of the copyright lines shown.
const char kVersionStamp[] = "@(#)Copyright (C) 2026 The Vorsum developers\tvorsum ver5.3.0";
const char kFamilyStamp[] = "@(#)Copyright (C) 2026 The Vorsum project family\tsupport ver5.3.0";
const char kLibraryNotice[] =
    "  Using Library:" NOTICE_EOL
    "   xxHash: Copyright (C) 2012-2021 Yann Collet" NOTICE_EOL
    "   OpenSSL: Copyright (c) The OpenSSL Project Authors";
static_assert(sizeof(kLibraryNotice) <= 128, "the notice block has 128 bytes of room");

bool Same(const SysChar* a, const SysChar* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The first n units of name equal those of word (word has at least n).
bool Prefix(const SysChar* name, const SysChar* word, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (name[k] != word[k]) return false;
  return true;
}

// The C library's unsigned conversion in base 10: leading white space of any kind, an optional
// sign, then the digits up to the first non-digit ("-1" is the largest value). A value past the
// range gives the largest one, so a huge count meets the range checks instead of wrapping.
uint64_t ReadCount(const SysChar* s, const SysChar** end = nullptr) {
  SysChar* stop = nullptr;
#ifdef _WIN32
  const uint64_t n = std::wcstoul(s, &stop, 10);
#else
  const uint64_t n = std::strtoul(s, &stop, 10);
#endif
  if (end) *end = stop;
  return n;
}

// Files the run keeps in flight at once, shared among its hashers: about what keeps the device
// busy (a depth of 32 reads), each hasher with a few at least.
constexpr uint32_t kFilesInFlight = 32;
constexpr uint32_t kLeastFilesInFlight = 4;

// What --jobs takes: said of a value without digits and of one out of range.
SysString JobsRangeText() {
  return FormatSysString(SYS_TEXT("--jobs takes 0 (one per processor) to %d threads\n"), static_cast<int>(kMaxJobs));
}

}  // namespace

void CutCopyrightLine(const char* stamp, char* out, int cap) {
  out[0] = 0;
  const char* c = std::strchr(stamp, 'C');
  const char* tab = std::strchr(stamp, '\t');
  if (!c || !tab || tab < c) return;
  const long long len = tab - c;
  const long long n = len < cap - 1 ? len : cap - 1;
  std::memcpy(out, c, static_cast<size_t>(n));
  out[n] = 0;
}

const SysChar* UsageText() {
  return SYS_TEXT("  Usage: Vorsum [options] file1(or dir1) [,file2...]\n")
         SYS_TEXT("       [--(xxh|xxh3|md5|sha1|sha256|sha512)]\n")
         SYS_TEXT("       [--recur(sive)]\n")
         SYS_TEXT("       [--non_stop]\n")
         SYS_TEXT("       [--use_cache]\n")
         SYS_TEXT("       [--ver(sion)]\n");
}

namespace {

// The options the usage text does not name. The usage text itself stays as it always was, since
// usage errors print it and scripts may read it.
const OptionHelp kMoreOptions[] = {
    {SYS_TEXT("--blake2b"), SYS_TEXT("BLAKE2b-512 digests")},
    {SYS_TEXT("--blake3"), SYS_TEXT("BLAKE3 digests (256 bits)")},
    {SYS_TEXT("--verbose"), SYS_TEXT("also show each file's read plan")},
    {SYS_TEXT("--io_unit=N"), SYS_TEXT("read size in KiB (default 1024)")},
    {SYS_TEXT("--ovl=N"), SYS_TEXT("reads in flight (default 8)")},
    {SYS_TEXT("--jobs=N"), SYS_TEXT("hash N files at once (0: one per processor)")},
    {SYS_TEXT("--digests=L"), SYS_TEXT("several digests from one read, e.g. xxh3,sha256")},
    {SYS_TEXT("--format=F"), SYS_TEXT("result lines: vorsum (default), gnu, bsd or record")},
    {SYS_TEXT("--files-from=F"), SYS_TEXT("also hash the names listed in F (-: standard input)")},
    {SYS_TEXT("--files0-from=F"), SYS_TEXT("the same, with the names ended by NUL bytes")},
    {SYS_TEXT("--check"), SYS_TEXT("the paths are digest lists: check the listed files")},
    {SYS_TEXT("--ignore-missing"), SYS_TEXT("with --check: skip listed files that are not there")},
    {SYS_TEXT("--quiet"), SYS_TEXT("with --check: no OK lines; with --audit: no summary")},
    {SYS_TEXT("--status"), SYS_TEXT("with --check or --audit: the exit code tells")},
    {SYS_TEXT("--strict"), SYS_TEXT("with --check: a malformed line fails the check")},
    {SYS_TEXT("--audit=R"), SYS_TEXT("what changed, is new, missing or moved since record R")},
    {SYS_TEXT("--against=R2"), SYS_TEXT("with --audit: compare with record R2, not the tree")},
    {SYS_TEXT("--update=R"), SYS_TEXT("audit, then write R anew, reading only changed files")},
    {SYS_TEXT("--rehash"), SYS_TEXT("with --update: read every file, not only changed ones")},
    {SYS_TEXT("--no_progress"), SYS_TEXT("no progress line on standard error")},
    {SYS_TEXT("--progress"), SYS_TEXT("the progress line even when output is a pipe")},
    {SYS_TEXT("--help"), SYS_TEXT("this text")},
    {SYS_TEXT("--self"), SYS_TEXT("build report: build time, own digest, compiler")},
    {SYS_TEXT("-"), SYS_TEXT("as a path: standard input")},
};

// Where the effects start: the usage text's indent, then the option names padded.
constexpr size_t kHelpIndent = 7;
constexpr size_t kHelpColumn = kHelpIndent + 19;

}  // namespace

const OptionHelp* MoreOptions(size_t* count) {
  *count = sizeof kMoreOptions / sizeof kMoreOptions[0];
  return kMoreOptions;
}

SysString HelpText() {
  SysString text = UsageText();
  text += SYS_TEXT("\n  More options:\n");
  for (const OptionHelp& o : kMoreOptions) {
    SysString line(kHelpIndent, ' ');
    line += o.option;
    line.resize(line.size() < kHelpColumn ? kHelpColumn : line.size() + 1, ' ');
    text += line + o.effect + SYS_TEXT("\n");
  }
  return text;
}

const SysChar* VersionReport() {
  static const SysString report = [] {
    static char notice[128], copyright[128];
    std::memcpy(notice, kLibraryNotice, sizeof kLibraryNotice);
    CutCopyrightLine(kVersionStamp, copyright, sizeof copyright);
    const SysString c = Utf8ToSysTemp(copyright), l = Utf8ToSysTemp(notice);
    return FormatSysString(SYS_TEXT("Vorsum ver%s%s\n  %s\n%s\n"), Utf8ToSysTemp(kVersionText), SYS_TEXT(""),
                  c.c_str(), l.c_str());
  }();
  return report.c_str();
}

const SysChar* BuildReport() {
  static char copyright[128];
  CutCopyrightLine(kFamilyStamp, copyright, sizeof copyright);
  const long toolchain = __GNUC__ * 10000000L + __GNUC_MINOR__ * 100000L + __GNUC_PATCHLEVEL__;
  return Utf8ToSysTemp(TempFormat(
      "Vorsum ver%s %s\n    %s\n    Build: %s\n    xxh3 : %s\n    " TOOLCHAIN_NAME " : %ld\n",
      kVersionText, "", copyright, BuildDateTime, SelfDigestText, toolchain));
}

namespace {

// The check options that only switch something on; null for any other name.
bool* CheckFlag(RunSettings* s, const SysChar* name) {
  const struct {
    const SysChar* name;
    bool RunSettings::*flag;
  } flags[] = {{SYS_TEXT("check"), &RunSettings::check},   {SYS_TEXT("ignore-missing"), &RunSettings::ignore_missing},
               {SYS_TEXT("quiet"), &RunSettings::quiet},   {SYS_TEXT("status"), &RunSettings::status},
               {SYS_TEXT("strict"), &RunSettings::strict}};
  for (const auto& f : flags)
    if (Same(name, f.name)) return &(s->*f.flag);
  return nullptr;
}

// The digests by the names their options (--md5) and --digests give them, in the order --digests'
// refusal lists them.
const struct {
  const SysChar* name;
  HashType type;
} kAlgorithms[] = {{SYS_TEXT("xxh3"), HashType::XXH3}, {SYS_TEXT("xxh"), HashType::XXHASH},
                   {SYS_TEXT("md5"), HashType::MD5},   {SYS_TEXT("sha1"), HashType::SHA1},
                   {SYS_TEXT("sha256"), HashType::SHA256}, {SYS_TEXT("sha512"), HashType::SHA512},
                   {SYS_TEXT("blake2b"), HashType::BLAKE2B}, {SYS_TEXT("blake3"), HashType::BLAKE3}};

// The record options that take a file name: sets the one name starts with and gives where its
// value went; null for any other name.
const SysChar** RecordOption(RunSettings* s, const SysChar* name) {
  const struct {
    const SysChar* name;
    size_t n;
    const SysChar* RunSettings::*value;
  } options[] = {{SYS_TEXT("audit="), 6, &RunSettings::audit},
                 {SYS_TEXT("against="), 8, &RunSettings::against},
                 {SYS_TEXT("update="), 7, &RunSettings::update}};
  for (const auto& o : options) {
    if (!Prefix(name, o.name, o.n)) continue;
    s->*o.value = name + o.n;
    return &(s->*o.value);
  }
  return nullptr;
}

// The algorithm an option names exactly; null for any other name.
const HashType* AlgorithmOption(const SysChar* name) {
  for (const auto& a : kAlgorithms)
    if (Same(name, a.name)) return &a.type;
  return nullptr;
}

// The names of --digests' comma list into *digests, in their order; false with the line that
// says why for an empty list or item, a name it does not know, or a name given twice.
bool ParseDigestList(const SysChar* list, std::vector<HashType>* digests, SysString* why) {
  digests->clear();
  for (const SysChar* at = list;; ++at) {
    const SysChar* end = at;
    while (*end && *end != ',') ++end;
    const SysString name(at, end);
    const HashType* type = AlgorithmOption(name.c_str());
    if (name.empty()) {
      *why = SYS_TEXT("\"--digests\" takes a comma list of digests");
    } else if (!type) {
      SysString known;
      for (const auto& a : kAlgorithms) known += (known.empty() ? SYS_TEXT("") : SYS_TEXT(", ")) + SysString(a.name);
      *why = FormatSysString(SYS_TEXT("\"--digests\" does not know \"%s\": it takes %s"), name.c_str(), known.c_str());
    } else if (std::find(digests->begin(), digests->end(), *type) != digests->end()) {
      *why = FormatSysString(SYS_TEXT("\"--digests\" names %s twice"), name.c_str());
    } else {
      digests->push_back(*type);
      if (!*end) return true;
      at = end;
      continue;
    }
    return false;
  }
}

// A usage error, with the line that says why; the usage text follows it.
ParseResult Refuse(RunSettings* s, SysString why) {
  if (why.empty() || why.back() != '\n') why += '\n';
  s->usage_error = std::move(why);
  return ParseResult::kUsage;
}

// An algorithm option given with --digests, in either order.
ParseResult RefuseBesideDigests(RunSettings* s, const SysChar* option) {
  return Refuse(s, FormatSysString(SYS_TEXT("--digests and %s do not go together: --digests names every digest of the run"), option));
}

// The options that take a value after "=", for the line of one given without it.
bool TakesValue(const SysChar* name) {
  for (const SysChar* v : {SYS_TEXT("format"), SYS_TEXT("files-from"), SYS_TEXT("files0-from"), SYS_TEXT("jobs"),
                           SYS_TEXT("io_unit"), SYS_TEXT("ovl"), SYS_TEXT("digests"), SYS_TEXT("audit"),
                           SYS_TEXT("against"), SYS_TEXT("update")})
    if (Same(name, v)) return true;
  return false;
}

// What a run with a record (--audit, --update) or the record form refuses; empty when it is a run.
SysString RecordRefusal(const RunSettings* s, bool paths) {
  const bool records = s->audit || s->update;
  const SysChar* mode = s->update ? SYS_TEXT("--update") : SYS_TEXT("--audit");
  if (s->against && !s->audit) return SYS_TEXT("--against is for --audit: it names the record to compare with");
  if (s->rehash && !s->update) return SYS_TEXT("--rehash is for --update");
  if (s->format == OutputFormat::kRecord && s->files_from)
    return SYS_TEXT("--format=record takes its paths on the command line: its first line names them");
  if (!records) return SysString();
  if (s->audit && s->update) return SYS_TEXT("--audit and --update do not go together: --update audits too");
  if (s->check) return FormatSysString(SYS_TEXT("--check and %s do not go together"), mode);
  if (s->format_given) return FormatSysString(SYS_TEXT("--format is not for %s: it prints what it found"), mode);
  if (s->algorithm_given || !s->digests.empty()) return FormatSysString(SYS_TEXT("%s takes its digests from the record"), mode);
  if (s->files_from) return FormatSysString(SYS_TEXT("%s takes its paths on the command line"), mode);
  if (s->against && paths) return SYS_TEXT("--against compares two records: no path is read");
  if (s->update && IsStandardInputName(s->update)) return SYS_TEXT("--update takes a record's file name, not standard input");
  return SysString();
}

// The options are all read: what they say together decides whether this is a run.
ParseResult Finish(RunSettings* s, int first_path, int argc) {
  const bool records = s->audit || s->update;
  if (first_path >= argc && !s->files_from && !records) return Refuse(s, SYS_TEXT("no path was given"));
  if (!s->check) {
    const struct {
      bool on;
      const SysChar* name;
    } modifiers[] = {{s->ignore_missing, SYS_TEXT("--ignore-missing")}, {s->quiet && !records, SYS_TEXT("--quiet")},
                     {s->status && !records, SYS_TEXT("--status")}, {s->strict, SYS_TEXT("--strict")}};
    for (const auto& m : modifiers)
      if (m.on) return Refuse(s, SysString(m.name) + SYS_TEXT(" is for --check"));
  }
  // A check prints verdicts, not digests.
  if (s->check && s->format_given && !records)
    return Refuse(s, SYS_TEXT("--format is not for --check: a check prints verdicts"));
  if (s->digests.size() > 1 && s->check)
    return Refuse(s, SYS_TEXT("--digests takes one name with --check: each entry's algorithm comes from its list"));
  if (s->digests.size() > 1 && s->format == OutputFormat::kGnu)
    return Refuse(s, SYS_TEXT("--format=gnu takes one digest: a gnu list holds one algorithm (--format=bsd tags each line)"));
  const SysString refused = RecordRefusal(s, first_path < argc);
  if (!refused.empty()) return Refuse(s, refused);
  s->first_path = first_path;
  return ParseResult::kRun;
}

}  // namespace

ParseResult ParseOptions(int argc, const SysChar* const* argv, RunSettings* s) {
  // --digests names every digest of the run, so an algorithm option beside it is refused.
  const SysChar* algorithm_option = nullptr;
  for (int k = 1;; ++k) {
    if (k >= argc) return Finish(s, argc, argc);  // options only, or nothing after "--"
    const SysChar* a = argv[k];
    // A lone "-" is standard input, the first path: no option is spelled so.
    if ((a[0] != '-' && !(kSlashStartsOption && a[0] == '/')) || Same(a, SYS_TEXT("-"))) return Finish(s, k, argc);
    if (Same(a, SYS_TEXT("--"))) return Finish(s, k + 1, argc);
    if (a[1] != '-') return Refuse(s, FormatSysString(SYS_TEXT("unknown option \"%s\""), a));
    const SysChar* name = a + 2;
    if (bool* flag = CheckFlag(s, name)) {
      *flag = true;
      continue;
    } else if (Prefix(name, SYS_TEXT("format="), 7)) {
      if (!ParseFormatName(name + 7, &s->format)) return Refuse(s, SYS_TEXT("\"--format\" takes vorsum, gnu, bsd or record"));
      s->format_given = true;
      continue;
    } else if (Prefix(name, SYS_TEXT("files-from="), 11) || Prefix(name, SYS_TEXT("files0-from="), 12)) {
      const bool nul = name[5] == '0';
      const SysChar* list = name + (nul ? 12 : 11);
      // One list of names per run: the two forms together would leave their order to guesswork.
      if (!*list) return Refuse(s, FormatSysString(SYS_TEXT("\"--%s\" takes a file name"), nul ? SYS_TEXT("files0-from") : SYS_TEXT("files-from")));
      if (s->files_from && s->files_from_nul != nul)
        return Refuse(s, SYS_TEXT("--files-from and --files0-from do not go together: one list of names per run"));
      s->files_from = list;
      s->files_from_nul = nul;
      continue;
    } else if (Prefix(name, SYS_TEXT("digests="), 8)) {
      SysString why;
      if (algorithm_option) return RefuseBesideDigests(s, algorithm_option);
      if (!ParseDigestList(name + 8, &s->digests, &why)) return Refuse(s, why);
      s->algorithm = s->digests[0];
      s->algorithm_given = s->digests.size() == 1;  // one name alone is that algorithm's option
      continue;
    } else if (const SysChar** record = RecordOption(s, name)) {
      if (!**record) {
        const SysString option(a, a + TextLength(a) - 1);  // without its "="
        return Refuse(s, FormatSysString(SYS_TEXT("\"%s\" takes a record's file name"), option.c_str()));
      }
      continue;
    } else if (Prefix(name, SYS_TEXT("jobs="), 5)) {
      // 0 asks for one thread per processor, so text without a number is refused, not read as 0.
      const SysChar* end = nullptr;
      s->jobs = ReadCount(name + 5, &end);
      if (end == name + 5) return Refuse(s, JobsRangeText());
      continue;
    }
    // Order matters: "verb" is tested before its prefix "ver".
    if (Same(name, SYS_TEXT("rehash"))) {
      s->rehash = true;
    } else if (Same(name, SYS_TEXT("non_stop"))) {
      stop_on_error = false;
    } else if (Same(name, SYS_TEXT("no_progress"))) {
      s->progress = ProgressChoice::kOff;
    } else if (Same(name, SYS_TEXT("progress"))) {
      s->progress = ProgressChoice::kOn;
    } else if (Prefix(name, SYS_TEXT("recur"), 5)) {
      recursive = true;
    } else if (Same(name, SYS_TEXT("use_cache"))) {
      s->use_cache = true;
    } else if (Prefix(name, SYS_TEXT("verb"), 4)) {
      verbose = true;
    } else if (Prefix(name, SYS_TEXT("ver"), 3)) {
      return ParseResult::kVersion;
    } else if (Prefix(name, SYS_TEXT("self"), 4)) {
      return ParseResult::kBuildInfo;
    } else if (Same(name, SYS_TEXT("help"))) {
      return ParseResult::kHelp;
    } else if (Prefix(name, SYS_TEXT("io_unit="), 8)) {
      s->io_unit_kib = ReadCount(name + 8);
      if (s->io_unit_kib == 0) return Refuse(s, SetUpErrorText(SetUpError::kBadIoUnit, 0));
    } else if (Prefix(name, SYS_TEXT("ovl="), 4)) {
      s->ovl = ReadCount(name + 4);
      if (s->ovl == 0) return Refuse(s, SetUpErrorText(SetUpError::kBadOvl, 0));
    } else if (const HashType* type = AlgorithmOption(name)) {
      if (!s->digests.empty()) return RefuseBesideDigests(s, a);
      s->algorithm = *type;
      s->algorithm_given = true;
      algorithm_option = a;
    } else if (TakesValue(name)) {
      return Refuse(s, FormatSysString(SYS_TEXT("%s takes its value after \"=\""), a));
    } else {
      return Refuse(s, FormatSysString(SYS_TEXT("unknown option \"%s\""), a));
    }
  }
}

std::vector<HashType> RunAlgorithms(const RunSettings& settings) {
  if (!settings.digests.empty()) return settings.digests;
  return {settings.algorithm};
}

namespace {

// Checks the read settings and sets the hasher up; on failure says why on standard error.
bool SetUpHasher(TFileHasher& hasher, const RunSettings& s) {
  // Values too large for the 32-bit settings are refused here rather than wrapped into small ones.
  const uint64_t max_kib = kMaxIoUnit / 1024;
  const SetUpError error =
      s.io_unit_kib > max_kib ? SetUpError::kBadIoUnit
      : s.ovl > kMaxOvl       ? SetUpError::kBadOvl
                              : hasher.SetUp(s.algorithm, s.use_cache, static_cast<uint32_t>(s.io_unit_kib * 1024),
                                             static_cast<uint32_t>(s.ovl));
  if (error == SetUpError::kNone && s.digests.size() > 1) (void)hasher.SelectAlgorithms(s.digests.data(), s.digests.size());
  if (error == SetUpError::kNone) return true;
  ErrPrint(SetUpErrorText(error, uint64_t{hasher.io_unit()} * hasher.ovl()).c_str());
  return false;
}

}  // namespace

namespace {

// Said once, at the end of a run, so that an exit code of 1 after a lost output is never
// unexplained. True when output was lost.
bool ReportLostOutput() {
  const int e = OutputWriteError();
  if (e) ErrPrint(FormatSysString(SYS_TEXT("output could not be written (%s)\n"), ErrorCodeText(e).c_str()).c_str());
  return e != 0;
}

}  // namespace

void PrintTotals(uint64_t files, uint64_t bytes, uint64_t elapsed_ms) {
  const double seconds = static_cast<double>(elapsed_ms) / 1000.0;
  const double mib = static_cast<double>(bytes) * 0.0009765625 * 0.0009765625;
  const double rate = seconds == 0 ? 0.0 : mib / seconds;
  ConsolePrintf(SYS_TEXT("\nTotal: %lldfiles, %.1fMiB, %.1fsec, %.1fMiB/s\n"), static_cast<long long>(files), mib,
                seconds, rate);
}

bool HashArgument(WalkOutput& out, const SysChar* arg, SysChar* a, SysChar* b,
                  bool (*is_directory)(const SysChar* path), bool literal) {
  if (IsStandardInputName(arg)) {
    WalkStandardInput(out);
    return true;
  }
  int error = 0, file_part = -1;
  if (!ResolveFullPath(arg, a, kPathMax, nullptr, &error)) {
    run_failed = true;
    if (!stop_on_error) return true;
    ShowLine(*out.run, out.format, FormatSysString(SYS_TEXT("GetFullPathNameW(%s) \"%s\"\n"), ErrorCodeText(error).c_str(), arg), true);
    return false;
  }
  const int display_offset = MakeLongPath(a, a);
  const long long len = static_cast<long long>(TextLength(a));
  const bool dir = is_directory(a);
  // A directory becomes its pattern (separator, "*"): it and its terminator have to fit what the
  // system opens, as every path the walk builds does, or the pattern would run past the buffer.
  if ((dir ? len + 3 : len + 1) > kSystemPathMax) {
    ReportPathTooLong(*out.run, out.format, a + display_offset, SYS_TEXT(""));
    return !stop_on_error;
  }
  if (dir) JoinPath(a, nullptr, SYS_TEXT("*"));
  if (!ResolveFullPath(a, b, kPathMax, &file_part, &error) || file_part < 0) {
    ShowLine(*out.run, out.format, FormatSysString(SYS_TEXT("GetFullPathNameW2(%s) \"%s\"\n"), ErrorCodeText(error).c_str(), arg), true);
    return !stop_on_error;
  }
  out.shown_prefix = std::make_shared<const SysString>(GivenPrefix(arg, dir));
  out.shown_base = static_cast<size_t>(file_part);
  return WalkPath(out, b, file_part, display_offset, literal && !dir) || !stop_on_error;
}

namespace {

// The names of a --files-from or --files0-from list, read one at a time as the run takes them.
class ListedNames {
 public:
  // Opens the list, if the run has one; one that cannot be opened is said on standard error.
  ListedNames(const RunSettings& s, TOrderedRun& run)
      : list_(s.files_from), source_(s.files_from_nul ? RecordForm::kNul : RecordForm::kLines) {
    // Read from standard input, the list takes it before any path could.
    if (list_ && IsStandardInputName(list_)) (void)ClaimStandardInput();
    if (list_ && !(open_ = source_.Open(list_))) Fail(SYS_TEXT("open"));
    // The files named so far are finished before the list is waited for.
    source_.set_before_wait([&run] { run.Drain(); });
  }

  enum class Got { kName, kNotAName, kEnd };
  // The next name, blank lines skipped; kNotAName for a line holding a NUL byte (NotANameLine
  // then gives its failure line); kEnd at the list's end, or once it cannot be read further, which
  // is said on standard error after the lines of the names read before.
  Got Next(SysString* name, TOrderedRun& run) {
    ListRecord record;
    while (open_ && source_.Next(&record)) {
      if (record.holds_nul) {
        failed_ = true;
        bad_line_ = record.number;
        return Got::kNotAName;
      }
      if (record.text.empty()) continue;
      *name = Utf8ToSys(std::move(record.text));
      return Got::kName;
    }
    if (open_ && source_.error()) {
      run.Drain();
      Fail(SYS_TEXT("read"));
    }
    open_ = false;
    return Got::kEnd;
  }

  SysString NotANameLine() const {
    return FormatSysString(SYS_TEXT("\"%s\" line %llu holds a NUL byte: not a name\n"), list_,
                           static_cast<unsigned long long>(bad_line_));
  }
  // The list was not read whole, or a line of it named nothing.
  bool failed() const { return failed_; }

 private:
  // As every list says it: one that cannot be opened (standard input closed at the start too), or
  // one that fails part way.
  void Fail(const SysChar* what) {
    ErrPrint(FormatSysString(SYS_TEXT("Can't %s \"%s\" (%s)\n"), what, list_, ErrorCodeText(source_.error()).c_str())
                 .c_str());
    failed_ = true;
  }

  const SysChar* list_;
  ListSource source_;
  bool open_ = false;
  bool failed_ = false;
  uint64_t bad_line_ = 0;
};

}  // namespace

int ToolMain(int argc, const SysChar* const* argv) {
  if (argc <= 1) {
    if (StartedWithOwnConsole()) {
      // Started from the desktop: show the texts and keep the window open until a key.
      AttachParentConsole();
      ErrWrite(VersionReport());
      ErrWrite(SYS_TEXT("\n"));
      ErrWrite(UsageText());
      ErrWrite(SYS_TEXT("\n  Push Any Key ... "));
      WaitForKey();
      return 0;
    }
    ErrWrite(VersionReport());
    ErrWrite(SYS_TEXT("\n"));
    ErrWrite(UsageText());
    return -1;
  }
  RunSettings settings;
  switch (ParseOptions(argc, argv, &settings)) {
    case ParseResult::kUsage:
      // The word refused and why, then the usage text as it always was.
      ErrWrite(settings.usage_error.c_str());
      ErrWrite(UsageText());
      return -1;
    case ParseResult::kVersion:
      ErrWrite(VersionReport());
      return 0;
    case ParseResult::kBuildInfo:
      ErrWrite(BuildReport());
      return 0;
    case ParseResult::kHelp:
      // Asked for, not a mistake: standard output, in its form, like every other text there.
      ConsolePrintf(SYS_TEXT("%s"), HelpText().c_str());
      return ReportLostOutput() ? 1 : 0;
    case ParseResult::kRun:
      break;
  }

  if (settings.jobs > kMaxJobs) {
    ErrPrint(JobsRangeText().c_str());
    return -1;
  }
  const int jobs = settings.jobs ? static_cast<int>(settings.jobs) : ProcessorsAvailable();
  // One hasher, with its own read pool, for each file hashed at once.
  Hashers hashers;
  for (int k = 0; k < jobs; ++k) {
    hashers.push_back(std::make_unique<TFileHasher>());
    if (!SetUpHasher(*hashers.back(), settings)) return -1;
    hashers.back()->set_format(settings.format);
  }
  // The display counts into a slot per hasher; where it is not shown the hashers count nowhere
  // and no thread is started.
  TProgress progress(ChooseProgressTerminal(settings.progress), jobs);
  for (int k = 0; k < jobs; ++k) hashers[static_cast<size_t>(k)]->set_progress(progress.slot(k));
  // Where the system keeps files in flight, each hasher keeps its own (the files in flight of the
  // whole run shared among the threads, so that many threads do not hold many buffers each).
  HasherFlights flights(hashers);
  const uint32_t per_hasher = kFilesInFlight / static_cast<uint32_t>(jobs);
  for (const auto& h : hashers) h->set_flight_files(per_hasher > kLeastFilesInFlight ? per_hasher : kLeastFilesInFlight);
  // One job hashes on this thread, as it always did; more have worker threads of their own. With
  // --jobs=0 they start only once the work proves slow enough to gain from them.
  TOrderedRun run;
  if (kPlatformFlight) run.set_flights(flights.list());
  if (settings.jobs == 0)
    run.StartOnDemand(jobs);
  else if (!run.Start(jobs > 1 ? jobs : 0)) {
    ErrPrint(FormatSysString(SYS_TEXT("Can't start %d threads\n"), jobs).c_str());
    return -1;
  }

  std::unique_ptr<SysChar[]> a(new SysChar[kPathBufUnits]), b(new SysChar[kPathBufUnits]);
  a[0] = b[0] = 0;
  if (settings.audit || settings.update) {
    AuditOptions options;
    options.record = settings.update ? settings.update : settings.audit;
    if (settings.against) options.against = settings.against;
    options.update = settings.update != nullptr;
    options.rehash = settings.rehash;
    options.quiet = settings.quiet;
    options.status = settings.status;
    const std::vector<SysString> paths(argv + settings.first_path, argv + argc);
    TDirAhead ahead;
    const bool same = RunAudit(
        run, hashers, options, paths,
        [&](WalkOutput& out, const SysChar* path) { return HashArgument(out, path, a.get(), b.get(), IsDirectoryPath); },
        kPlatformFlight ? &flights : nullptr, kPlatformFlight ? &ahead : nullptr);
    progress.Stop();
    const bool lost = ReportLostOutput();  // said whatever else failed
    if (run.Ended()) return -1;
    return same && !lost ? 0 : 1;
  }

  // The list of names is opened before anything is hashed, so that a list that cannot be read is
  // said first; its names are read as the run takes them, after the command line's paths.
  ListedNames listed(settings, run);
  if (settings.check) {
    CheckOptions options;
    // Without an algorithm option a plain list line's digest length tells its algorithm.
    options.gnu_type = settings.algorithm_given ? settings.algorithm : HashType::NONE;
    options.ignore_missing = settings.ignore_missing;
    options.quiet = settings.quiet;
    options.status = settings.status;
    options.strict = settings.strict;
    int next_arg = settings.first_path;
    const auto next_list = [&](SysString* list, bool* may_be_pattern) {
      // The command line's lists are expanded as its paths are; listed names stay names.
      *may_be_pattern = next_arg < argc;
      if (next_arg < argc) {
        *list = argv[next_arg++];
        return true;
      }
      // Every list is tried in a check, so a line that names nothing ends nothing.
      ListedNames::Got got;
      while ((got = listed.Next(list, run)) == ListedNames::Got::kNotAName)
        if (!settings.status) ShowLine(run, OutputFormat::kVorsum, listed.NotANameLine(), true);
      return got == ListedNames::Got::kName;
    };
    const bool all_ok = CheckLists(run, hashers, next_list, options, kPlatformFlight ? &flights : nullptr) &&
                        !listed.failed();
    progress.Stop();
    const bool lost = ReportLostOutput();  // said whatever else failed
    if (run.Ended()) return -1;  // the read pool could not be had: as when it is refused at the start
    return all_ok && !lost ? 0 : 1;
  }

  const uint64_t start = NowMs();

  TDirAhead ahead;
  WalkOutput out;
  out.run = &run;
  out.ahead = kPlatformFlight ? &ahead : nullptr;  // it serves the files in flight
  out.hash = HashWith(hashers);
  if (kPlatformFlight) {
    out.fly = FlyWith(hashers);
    out.flights = &flights;
  }
  out.format = settings.format;
  const std::vector<HashType> algorithms = RunAlgorithms(settings);
  if (settings.format == OutputFormat::kRecord) {
    // The first line names what the record was made of, so that an audit can walk it again; every
    // file is tried, as an audit of it will try every file.
    out.hash = RecordLinesWith(hashers, algorithms);
    if (kPlatformFlight) out.fly = RecordFlightWith(hashers, algorithms);
    out.want_state = true;
    stop_on_error = false;
    ConsolePrintf(SYS_TEXT("%s"), RecordHeaderText(algorithms, recursive,
                                                   std::vector<SysString>(argv + settings.first_path, argv + argc))
                                      .c_str());
  }
  // Once output is lost the run ends: no more names are handed out.
  bool go_on = true;
  for (int k = settings.first_path; go_on && k < argc && !run.Stopped(); ++k)
    go_on = HashArgument(out, argv[k], a.get(), b.get(), IsDirectoryPath);
  SysString name;
  while (go_on && !run.Stopped()) {
    const ListedNames::Got got = listed.Next(&name, run);
    if (got == ListedNames::Got::kName) {
      go_on = HashArgument(out, name.c_str(), a.get(), b.get(), IsDirectoryPath, true);
    } else if (got == ListedNames::Got::kNotAName) {
      ShowLine(run, settings.format, listed.NotANameLine(), true);  // counts as an argument that names nothing
      go_on = !stop_on_error;
    } else {
      go_on = false;
    }
  }
  run.Drain();
  progress.Stop();  // the line is gone before the last lines come

  // Lost output ends the run where it was lost: no totals either.
  if (settings.format == OutputFormat::kVorsum && !run.Stopped()) PrintTotals(out.files, out.bytes, NowMs() - start);
  if (listed.failed()) run_failed = true;
  const bool lost = ReportLostOutput();  // said whatever else failed
  if (run.Ended()) return -1;  // the read pool could not be had: as when it is refused at the start
  return run_failed || lost ? 1 : 0;
}
