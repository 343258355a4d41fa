// Check mode over the read ring: each listed file is hashed as a normal run hashes it, then
// compared with the list; verdict lines go to standard output, the summary to standard error.
#include "app/lists/check.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/input/list_source.h"
#include "app/input/standard_input.h"
#include "app/lists/plain_type.h"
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

// The digest is the listed one (lower-case hex of its length).
bool SameDigest(const uint8_t* digest, HashType type, const std::string& hex) {
  SysChar got[2 * kMaxDigestSize + 1];
  BinToHexW(digest, DigestSize(type), got);
  for (size_t k = 0; k < hex.size(); ++k)
    if (got[k] != static_cast<SysChar>(hex[k])) return false;
  return true;
}

// Hashes one listed file with the list's algorithm and compares; why it could not be read goes to
// reason. With also, the same read feeds each of those algorithms too, and *matched gets the
// first of job.type and also whose digest is the listed one (NONE: none is).
Verdict HashAndCompare(TFileHasher& hasher, const CheckJob& job, SysString* reason,
                       const std::vector<HashType>& also = {}, HashType* matched = nullptr) {
  uint8_t digest[kMaxDigestSize];
  int open_error = 0;
  if (!hasher.SelectAlgorithm(job.type)) return Verdict::kUnreadable;
  std::vector<std::unique_ptr<TMessageDigest>> others;
  std::vector<TMessageDigest*> feed;
  for (HashType t : also) {
    others.push_back(std::make_unique<TMessageDigest>(t));
    feed.push_back(others.back().get());
  }
  // The hasher lets go of the name and the digests beside its own on every way out.
  struct Lent {
    TFileHasher& h;
    ~Lent() {
      h.set_failure_name(nullptr);
      h.set_also_digests(nullptr);
    }
  } lent{hasher};
  hasher.set_failure_name(&job.name);
  if (!feed.empty()) hasher.set_also_digests(&feed);
  const bool read = job.standard_input ? hasher.DigestStandardInput(digest, &open_error, reason)
                                        : hasher.DigestFile(job.path.c_str(), job.shown, digest, &open_error, reason);
  if (!read)
    return open_error && IsMissingError(open_error) ? Verdict::kMissing : Verdict::kUnreadable;
  const bool same = SameDigest(digest, job.type, job.hex);
  if (matched) {
    *matched = same ? job.type : HashType::NONE;
    for (size_t k = 0; k < others.size() && *matched == HashType::NONE; ++k)
      if (others[k]->Final(digest) && SameDigest(digest, also[k], job.hex)) *matched = also[k];
  }
  return same ? Verdict::kOk : Verdict::kFailed;
}

// What checking one file gave: the hasher's plan lines, then the verdict.
struct CheckOutcome {
  std::vector<SysString> lines;
  Verdict verdict = Verdict::kUnreadable;
  SysString ended_by;  // the hasher could not set up what the file needed: the run ends
  SysString note;      // why the file could not be read: said on standard error after the verdict
                       // (not under status)
};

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
               CheckCounts* counts) {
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
  std::unique_ptr<SysChar[]> buf(new SysChar[kPathBufUnits]);
  SysString header_dir;  // from the tool's own header lines; empty: the working directory
  uint64_t entries = 0, verified = 0, malformed = 0;
  // Untagged digests whose length fits several algorithms: by the list's name, else by the first
  // readable file of that length.
  PlainTypeChoice choice(list);
  PlainForm form = PlainForm::kUnknown;
  ListRecord record;
  // Once output is lost the run ends: no more lines are handed out.
  while (!run.Stopped() && source.Next(&record)) {
    // Cut at its NUL byte, the line would name another file than the one listed.
    if (record.holds_nul) {
      ++malformed;
      continue;
    }
    ListLine line = ParseListLine(record.text, options.gnu_type, kListSep, &form);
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
    const size_t digits = line.hex.size();
    bool ask_file = false;
    if (line.assumed) line.type = choice.TypeFor(digits, &ask_file);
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
    if (job && ask_file) {
      // This file decides the list's algorithm for its digest length: hashed here, once, with
      // each algorithm that length fits, while no worker holds a hasher.
      run.Drain();
      if (run.Stopped()) break;
      HashType types[kMaxTypesOfLength];
      const int n = TypesOfLength(digits, types);
      const std::vector<HashType> also(types + 1, types + n);  // types[0] is the line's for now
      TFileHasher& h = *hashers[0];
      h.set_output(&outcome->lines);
      HashType matched = HashType::NONE;
      outcome->verdict = HashAndCompare(h, *job, &outcome->note, also, &matched);
      outcome->ended_by = h.SetUpFailure();
      h.set_output(nullptr);
      if (outcome->verdict == Verdict::kOk || outcome->verdict == Verdict::kFailed) {
        const SysString decided = choice.Decide(digits, matched);
        if (!options.status) ErrPrint(decided.c_str());
        outcome->verdict = matched != HashType::NONE ? Verdict::kOk : Verdict::kFailed;
      }
      job.reset();  // its verdict is known: no work left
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
    const bool assumed = line.assumed;
    run.Add(std::move(work), [&run, &options, counts, &verified, &choice, assumed, digits, name = std::move(name),
                              outcome]() mutable {
      if (!outcome->ended_by.empty()) return EndRunForSetUp(run, outcome->ended_by);
      if (!options.status)
        for (const SysString& l : outcome->lines) ConsolePrintf(SYS_TEXT("%s"), l.c_str());
      const Verdict v = outcome->verdict;
      if (assumed) choice.Count(digits, v == Verdict::kOk, v == Verdict::kFailed);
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
    });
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
  const SysString end_lines = choice.EndLines();
  if (!end_lines.empty() && !options.status) ErrPrint(end_lines.c_str());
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
                const CheckOptions& options) {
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
      CheckList(run, hashers, list, options, &counts);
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
