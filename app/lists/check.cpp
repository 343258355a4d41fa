// Check mode over the read ring: each listed file is hashed as a normal run hashes it, then
// compared with the list; verdict lines go to standard output, the summary to standard error.
#include "app/lists/check.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/input/list_source.h"
#include "app/input/standard_input.h"
#include "app/walk/dir_enum.h"
#include "app/walk/resolve.h"
#include "app/walk/walk.h"
#include "support/console.h"
#include "support/error_text.h"
#include "support/path.h"

namespace {

#ifdef _WIN32
constexpr char kListSep = '\\';
#else
constexpr char kListSep = '/';
#endif

enum class Verdict { kOk, kFailed, kUnreadable, kMissing };

// A listed file as a worker checks it: its full path, where its shown name starts, the list's
// algorithm and digest.
struct CheckJob {
  bool standard_input = false;  // the entry is "-"
  SysString path;
  SysString name;  // as the list gives it, for the line that says why the file could not be read
  size_t shown = 0;
  HashType type = HashType::NONE;
  std::string hex;
};

// What a listed file's digest, or why it has none, says of it.
Verdict VerdictOf(bool read, int open_error, const uint8_t* digest, const CheckJob& job) {
  if (!read)
    return open_error && IsMissingError(open_error) ? Verdict::kMissing : Verdict::kUnreadable;
  SysChar got[2 * kMaxDigestSize + 1];
  BinToHexW(digest, DigestSize(job.type), got);
  for (size_t k = 0; k < job.hex.size(); ++k)
    if (got[k] != static_cast<SysChar>(job.hex[k])) return Verdict::kFailed;
  return Verdict::kOk;
}

// Hashes one listed file with the list's algorithm and compares; why it could not be read goes to
// reason.
Verdict HashAndCompare(TFileHasher& hasher, const CheckJob& job, SysString* reason) {
  uint8_t digest[kMaxDigestSize];
  int open_error = 0;
  if (!hasher.SelectAlgorithm(job.type)) return Verdict::kUnreadable;
  hasher.set_failure_name(&job.name);
  const bool read = job.standard_input ? hasher.DigestStandardInput(digest, &open_error, reason)
                                        : hasher.DigestFile(job.path.c_str(), job.shown, digest, &open_error, reason);
  hasher.set_failure_name(nullptr);
  return VerdictOf(read, open_error, digest, job);
}

// What checking one file gave: the hasher's plan lines, then the verdict.
struct CheckOutcome {
  std::vector<SysString> lines;
  Verdict verdict = Verdict::kUnreadable;
  SysString ended_by;  // the hasher could not set up what the file needed: the run ends
  SysString note;      // why the file could not be read: said on standard error after the verdict
                       // (not under status)
};

// HashAndCompare for a file kept in flight with others: the verdict is there once done is called.
void BeginHashAndCompare(TFileHasher& hasher, std::shared_ptr<const CheckJob> job,
                         std::shared_ptr<CheckOutcome> outcome, TOrderedRun::Done done) {
  if (!hasher.SelectAlgorithm(job->type)) {
    outcome->verdict = Verdict::kUnreadable;
    return done();
  }
  hasher.set_failure_name(&job->name);
  hasher.set_output(&outcome->lines);
  const bool over = hasher.BeginDigest(job->path.c_str(), job->shown, &outcome->note,
                                       [job, outcome](const TFileHasher::FileResult& r) {
                                         outcome->verdict = VerdictOf(r.ok, r.open_error, r.digest, *job);
                                         outcome->ended_by = r.set_up_failure;
                                       },
                                       done);
  hasher.set_output(nullptr);
  hasher.set_failure_name(nullptr);
  // Last: once the run knows, the hasher may be another thread's to set up.
  job.reset();
  outcome.reset();
  if (over) done();
}

void AddCount(SysString* out, uint64_t n, const SysChar* one, const SysChar* many) {
  if (n == 0) return;
  SysChar line[160];
  BoundedFormatSys(line, 160, SYS_TEXT("WARNING: %llu %s\n"), static_cast<unsigned long long>(n),
                   n == 1 ? one : many);
  *out += line;
}

}  // namespace

namespace {

// A list that could not be read, at its start or part way: said even to a silent check, since the
// list itself could not be checked.
void ReportUnreadableList(const SysString& list, int error, CheckCounts* counts) {
  counts->list_failed = true;
  ErrPrint((SYS_TEXT("Can't open \"") + list + SYS_TEXT("\" (") + ErrorCodeText(error) + SYS_TEXT(")\n")).c_str());
}

}  // namespace

void CheckList(TOrderedRun& run, const Hashers& hashers, const SysString& list, const CheckOptions& options,
               CheckCounts* counts, const HasherFlights* flights) {
  if (IsStandardInputName(list.c_str()) && !ClaimStandardInput()) {
    // Said even to a silent check, as a list that cannot be opened is.
    counts->list_failed = true;
    ErrPrint(StandardInputUsedLine().c_str());
    return;
  }
  ListSource source(RecordForm::kLines);
  if (!source.Open(list.c_str())) {
    ReportUnreadableList(list, source.error(), counts);
    return;
  }
  // The entries read so far are checked and said before the list is waited for.
  source.set_before_wait([&run] { run.Drain(); });
  std::unique_ptr<SysChar[]> buf(new SysChar[kPathBufUnits]);
  SysString header_dir;  // from the tool's own header lines; empty: the working directory
  uint64_t entries = 0, verified = 0, malformed = 0;
  // Entries whose 32 digits could be of either algorithm: how many, and how many matched.
  const HashType type_for_32 = TypeFor32Digits(list);
  uint64_t assumed_matched = 0, assumed_differed = 0;
  PlainForm form = PlainForm::kUnknown;
  ListRecord record;
  // Once output is lost the run ends: no more lines are handed out.
  while (!run.Stopped() && source.Next(&record)) {
    // Cut at its NUL byte, the line would name another file than the one listed.
    if (record.holds_nul) {
      ++malformed;
      continue;
    }
    ListLine line = ParseListLine(record.text, options.gnu_type, kListSep, type_for_32, &form);
    std::string().swap(record.text);  // a long line is not held beside its name
    switch (line.kind) {
      case ListLineKind::kSkip:
        continue;
      case ListLineKind::kHeader:
        header_dir = Utf8ToSys(std::move(line.name));
        continue;
      case ListLineKind::kMalformed:
        ++malformed;
        continue;
      case ListLineKind::kEntry:
        break;
    }
    ++entries;
    SysString name = (line.in_header_dir ? header_dir : SysString()) + Utf8ToSys(std::move(line.name));
    auto outcome = std::make_shared<CheckOutcome>();
    // Relative names are taken from the working directory.
    int error = 0;
    std::shared_ptr<CheckJob> job;
    if (IsStandardInputName(name.c_str())) {
      if (ClaimStandardInput()) {
        job = std::make_shared<CheckJob>();
        job->standard_input = true;
        job->type = line.type;
        job->hex = line.hex;
      } else {
        outcome->note = StandardInputUsedLine();
      }
    } else if (name.empty()) {
      outcome->verdict = Verdict::kMissing;  // "TAG () = <hex>": a name no file has
    } else if (!ResolveFullPath(name.c_str(), buf.get(), kPathMax, nullptr, &error)) {
      outcome->verdict = IsMissingError(error) ? Verdict::kMissing : Verdict::kUnreadable;
      if (error)
        outcome->note = FormatSysString(SYS_TEXT("Can't open \"%s\" (%s)\n"), name.c_str(), ErrorCodeText(error).c_str());
    } else {
      job = std::make_shared<CheckJob>();
      job->shown = static_cast<size_t>(MakeLongPath(buf.get(), buf.get()));
      job->path = buf.get();
      job->name = name;
      job->type = line.type;
      job->hex = line.hex;
    }
    const bool assumed = line.assumed;
    TOrderedRun::Show show = [&run, &options, counts, &verified, &assumed_matched, &assumed_differed, assumed,
                              name = std::move(name), outcome]() mutable {
      if (!outcome->ended_by.empty()) return EndRunForSetUp(run, outcome->ended_by);
      if (!options.status)
        for (const SysString& l : outcome->lines) ConsolePrintf(SYS_TEXT("%s"), l.c_str());
      const Verdict v = outcome->verdict;
      if (assumed && v == Verdict::kOk) ++assumed_matched;
      if (assumed && v == Verdict::kFailed) ++assumed_differed;
      if (v == Verdict::kMissing && options.ignore_missing) return;
      ++verified;
      const SysChar* word = SYS_TEXT("OK");
      if (v == Verdict::kFailed) {
        ++counts->failed;
        word = SYS_TEXT("FAILED");
      } else if (v != Verdict::kOk) {
        ++counts->unreadable;
        word = SYS_TEXT("FAILED open or read");
      }
      if (options.status || (options.quiet && v == Verdict::kOk)) return;
      ConsolePrintf(SYS_TEXT("%s: %s\n"), ShownCheckName(std::move(name)).c_str(), word);
      // Why it could not be read follows its verdict.
      if (v != Verdict::kOk && v != Verdict::kFailed && !outcome->note.empty()) ErrPrint(outcome->note.c_str());
    };
    if (job && !job->standard_input && flights && flights->Flying(run)) {
      run.AddInFlight(
          [&hashers, job, outcome](int worker, TOrderedRun::Done done) mutable {
            BeginHashAndCompare(*hashers[static_cast<size_t>(worker)], std::move(job), std::move(outcome), done);
          },
          std::move(show));
      continue;
    }
    TOrderedRun::Work work;
    if (job)
      work = [&hashers, job, outcome](int worker) {
        TFileHasher& h = *hashers[static_cast<size_t>(worker)];
        h.set_output(&outcome->lines);
        outcome->verdict = HashAndCompare(h, *job, &outcome->note);
        outcome->ended_by = h.SetUpFailure();
        h.set_output(nullptr);
      };
    run.Add(std::move(work), std::move(show));
  }
  run.Drain();  // the counts below need every verdict
  if (run.Stopped()) return;  // the run ends without them
  counts->verified += verified;
  // A list with no line to check is said as such alone: its lines are not counted one by one.
  if (entries != 0 || source.error()) counts->malformed += malformed;
  if (source.error()) {
    ReportUnreadableList(list, source.error(), counts);
    return;
  }
  const SysChar* problem = entries == 0    ? SYS_TEXT("no properly formatted lines found")
                           : verified == 0 ? SYS_TEXT("no file was verified")
                                           : nullptr;
  if (problem) {
    counts->list_failed = true;
    // A list with nothing to check is said even to a silent check, as the common tools do; that
    // every listed file was missing is not.
    if (!options.status || entries == 0) {
      const SysString line = SYS_TEXT("\"") + list + SYS_TEXT("\": ") + problem + SYS_TEXT("\n");
      ErrPrint(line.c_str());
    }
  }
  if (assumed_differed && !assumed_matched && !options.status)
    ErrPrint(AssumedTypeNote(list, type_for_32).c_str());
}

SysString AssumedTypeNote(const SysString& list_name, HashType type) {
  const bool md5 = type == HashType::MD5;
  return FormatSysString(SYS_TEXT("\"%s\": its 32-digit digests were taken as %s; %s takes them as %s\n"),
                         list_name.c_str(), md5 ? SYS_TEXT("MD5") : SYS_TEXT("XXH3-128"),
                         md5 ? SYS_TEXT("--xxh3") : SYS_TEXT("--md5"), md5 ? SYS_TEXT("XXH3-128") : SYS_TEXT("MD5"));
}

SysString CheckSummary(const CheckCounts& c) {
  SysString s;
  AddCount(&s, c.malformed, SYS_TEXT("line is improperly formatted"), SYS_TEXT("lines are improperly formatted"));
  AddCount(&s, c.unreadable, SYS_TEXT("listed file could not be read"), SYS_TEXT("listed files could not be read"));
  AddCount(&s, c.failed, SYS_TEXT("computed checksum did NOT match"), SYS_TEXT("computed checksums did NOT match"));
  return s;
}

bool ExpandListPattern(const SysString& arg, std::vector<SysString>* lists, SysString* failure) {
  const SysString typed = GivenPrefix(arg.c_str(), false);
  if (IsStandardInputName(arg.c_str()) || arg.find_first_of(SYS_TEXT("*?"), typed.size()) == SysString::npos) {
    lists->push_back(arg);
    return true;
  }
  // Resolved and enumerated as a hashing argument is, so that the same pattern names the same files.
  std::unique_ptr<SysChar[]> a(new SysChar[kPathBufUnits]), b(new SysChar[kPathBufUnits]);
  int error = 0, file_part = -1;
  TDirEnum listing;
  bool resolved = ResolveFullPath(arg.c_str(), a.get(), kPathMax, nullptr, &error) != 0;
  if (resolved) {
    MakeLongPath(a.get(), a.get());
    resolved = ResolveFullPath(a.get(), b.get(), kPathMax, &file_part, &error) != 0 && file_part >= 0;
  }
  if (!resolved) {
    *failure = FormatSysString(SYS_TEXT("Can't list \"%s\" (%d)\n"), arg.c_str(), error);
    return false;
  }
  std::vector<SysString> names;
  if (listing.Open(b.get(), file_part)) {
    DirEntry e;
    while (listing.Next(&e))
      if (!e.is_dir) names.push_back(e.name);  // "." and ".." are directories
  } else if (listing.error()) {
    *failure = FormatSysString(SYS_TEXT("Can't list \"%s\" (%d)\n"), arg.c_str(), listing.error());
    return false;
  }
  if (names.empty()) {
    *failure = FormatSysString(SYS_TEXT("\"%s\" not found\n"), arg.c_str());
    return false;
  }
  // The system's order differs between systems and file systems; a check reads its lists by name.
  std::sort(names.begin(), names.end());
  for (const SysString& n : names) lists->push_back(typed + n);
  return true;
}

bool CheckLists(TOrderedRun& run, const Hashers& hashers,
                const std::function<bool(SysString* list, bool* may_be_pattern)>& next_list,
                const CheckOptions& options, const HasherFlights* flights) {
  // The check says what failed in its own words; the hashers' lines would only repeat it.
  for (const auto& h : hashers) h->set_report_failures(false);
  CheckCounts counts;
  bool any = false;
  SysString arg;
  bool may_be_pattern = false;
  while (!run.Stopped() && next_list(&arg, &may_be_pattern)) {
    any = true;
    std::vector<SysString> lists;
    SysString failure;
    if (!may_be_pattern) {
      lists.push_back(std::move(arg));
    } else if (!ExpandListPattern(arg, &lists, &failure)) {
      // Said even to a silent check, as a list that cannot be opened is.
      counts.list_failed = true;
      ErrPrint(failure.c_str());
    }
    for (const SysString& list : lists) {
      if (run.Stopped()) break;
      CheckList(run, hashers, list, options, &counts, flights);
    }
  }
  for (const auto& h : hashers) h->set_report_failures(true);
  if (!any) {
    // Said even under status: a check of nothing must not pass for one that found all intact.
    ErrPrint(SYS_TEXT("--check: no list was given\n"));
    return false;
  }
  if (!options.status && !run.Stopped()) {
    const SysString summary = CheckSummary(counts);
    if (!summary.empty()) ErrPrint(summary.c_str());
  }
  return !counts.list_failed && counts.failed == 0 && counts.unreadable == 0 &&
         !(options.strict && counts.malformed);
}
