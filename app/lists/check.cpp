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

// One entry of a list: the algorithm and digest it expects of its file.
struct CheckEntry {
  HashType type = HashType::NONE;
  std::string hex;
  bool assumed = false;  // untagged, of a length that fits several algorithms: typed by the list's choice
};

// The most entries in a row for one file that one read checks; more start another read, so that
// a list repeating a line does not make one group hold it all.
constexpr size_t kGroupMost = 16;
// The most digests one read gives: each entry's, and for a file that decides its lengths'
// algorithms, every other algorithm of those lengths.
constexpr size_t kReadMost = kGroupMost * kMaxTypesOfLength;
static_assert(kReadMost <= kMostDigests, "a hasher reads a file for every digest of a group at once");

// The entries in a row of a list that name one file, as a worker checks them: its full path,
// where its shown name starts, and what each entry expects; the file is read once for them all.
struct CheckJob {
  bool read = false;            // there is a file to read; else the outcome holds the verdict
  bool standard_input = false;  // the entries name "-"
  SysString path;
  SysString name;  // as the list gives it, for the line that says why the file could not be read
  size_t shown = 0;
  std::vector<CheckEntry> entries;
};

// What checking one file gave: the hasher's plan lines, then a verdict for each entry.
struct CheckOutcome {
  std::vector<SysString> lines;
  std::vector<Verdict> verdicts;  // one an entry once its file was read
  Verdict verdict = Verdict::kUnreadable;  // every entry's until then
  SysString ended_by;  // the hasher could not set up what the file needed: the run ends
  SysString note;      // why the file could not be read: said on standard error after each of its
                       // verdicts (not under status)
};

// The listed digest is the read one of its type: the first of the n read (of types) that has it.
bool SameDigest(const HashType* types, size_t n, const uint8_t* digests, HashType type, const std::string& hex) {
  size_t k = 0;
  while (k < n && types[k] != type) ++k;
  if (k == n) return false;
  SysChar got[2 * kMaxDigestSize + 1];
  BinToHexW(digests + k * kMaxDigestSize, DigestSize(type), got);
  for (size_t d = 0; d < hex.size(); ++d)
    if (got[d] != static_cast<SysChar>(hex[d])) return false;
  return true;
}

// The entries' own algorithms, in their order, into types; their count.
size_t EntryTypes(const CheckJob& job, HashType* types) {
  size_t n = 0;
  for (const CheckEntry& e : job.entries) types[n++] = e.type;
  return n;
}

// The verdict of every entry of a file that could not be read.
Verdict NotRead(int open_error) {
  return open_error && IsMissingError(open_error) ? Verdict::kMissing : Verdict::kUnreadable;
}

// Each entry's verdict from the file's digests, read with the n types.
void Judge(const CheckJob& job, const HashType* types, size_t n, const uint8_t* digests, CheckOutcome* outcome) {
  for (const CheckEntry& e : job.entries)
    outcome->verdicts.push_back(SameDigest(types, n, digests, e.type, e.hex) ? Verdict::kOk : Verdict::kFailed);
}

// Reads the job's file once into a digest for each of its entries and compares; a file that could
// not be read gives every entry the same verdict, and why to outcome's note. A job whose file is
// the first readable one of lengths in deciding (untagged lengths that fit several algorithms) is
// read with every other algorithm of those lengths too, and decides them in choice: each decision
// is said (unless status), and the job's entries of those lengths take the algorithm decided.
// Only the adding thread decides, while no worker holds a hasher.
void HashAndCompare(TFileHasher& hasher, CheckJob& job, CheckOutcome* outcome, const std::vector<size_t>& deciding = {},
                    PlainTypeChoice* choice = nullptr, bool status = false) {
  HashType types[kReadMost];
  size_t n = EntryTypes(job, types);
  for (size_t digits : deciding) {
    HashType fits[kMaxTypesOfLength];
    const int fit = TypesOfLength(digits, fits);
    for (int t = 1; t < fit; ++t) types[n++] = fits[t];  // fits[0] is the entries' own until decided
  }
  uint8_t digests[kReadMost * kMaxDigestSize];
  int open_error = 0;
  if (!hasher.SelectAlgorithms(types, n)) return;  // unreadable, as a type no digest has
  hasher.set_failure_name(&job.name);
  const bool read = job.standard_input
                        ? hasher.DigestStandardInput(digests, &open_error, &outcome->note)
                        : hasher.DigestFile(job.path.c_str(), job.shown, digests, &open_error, &outcome->note);
  hasher.set_failure_name(nullptr);
  if (!read) {  // a length this file was to decide waits for the next readable file
    outcome->verdict = NotRead(open_error);
    return;
  }
  for (size_t digits : deciding) {
    // The length's first entry decides: the first algorithm whose digest is the one it lists.
    const CheckEntry* first = nullptr;
    for (const CheckEntry& e : job.entries)
      if (!first && e.assumed && e.hex.size() == digits) first = &e;
    HashType fits[kMaxTypesOfLength];
    const int fit = TypesOfLength(digits, fits);
    HashType matched = HashType::NONE;
    for (int t = 0; t < fit && matched == HashType::NONE; ++t)
      if (SameDigest(types, n, digests, fits[t], first->hex)) matched = fits[t];
    const SysString decided = choice->Decide(digits, matched);
    if (!status) ErrPrint(decided.c_str());
    for (CheckEntry& e : job.entries)
      if (e.assumed && e.hex.size() == digits) e.type = choice->TypeFor(digits);
  }
  Judge(job, types, n, digests, outcome);
}

// HashAndCompare of a file whose lengths are decided, kept in flight with others: the verdicts are
// there once done is called.
void BeginHashAndCompare(TFileHasher& hasher, std::shared_ptr<const CheckJob> job,
                         std::shared_ptr<CheckOutcome> outcome, TOrderedRun::Done done) {
  HashType types[kGroupMost];
  if (!hasher.SelectAlgorithms(types, EntryTypes(*job, types))) return done();  // unreadable, as a type no digest has
  hasher.set_failure_name(&job->name);
  hasher.set_output(&outcome->lines);
  const bool over = hasher.BeginDigest(job->path.c_str(), job->shown, &outcome->note,
                                       [job, outcome](const TFileHasher::FileResult& r) {
                                         outcome->ended_by = r.set_up_failure;
                                         if (!r.ok) {
                                           outcome->verdict = NotRead(r.open_error);
                                           return;
                                         }
                                         HashType read_with[kGroupMost];
                                         Judge(*job, read_with, EntryTypes(*job, read_with), r.digest, outcome.get());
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

// What one list's verdicts add up to, counted as they are shown, and its choice of algorithm for
// untagged digests of the lengths that fit several.
struct ListTally {
  explicit ListTally(const SysString& list) : choice(list) {}
  uint64_t verified = 0;
  PlainTypeChoice choice;
};

// One entry's verdict line in its turn, counted; why its file could not be read follows it. The
// name is taken by value, so that one moved in is never copied (a name can be very long).
void ShowVerdict(const CheckOptions& options, CheckCounts* counts, ListTally* tally, const CheckEntry& entry,
                 Verdict v, SysString name, const SysString& note) {
  if (entry.assumed) tally->choice.Count(entry.hex.size(), v == Verdict::kOk, v == Verdict::kFailed);
  if (v == Verdict::kMissing && options.ignore_missing) return;
  ++tally->verified;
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
  if (v != Verdict::kOk && v != Verdict::kFailed && !note.empty()) ErrPrint(note.c_str());
}

// Hands the entries of one file to the run: the file read by a worker when there is one to read,
// the entries' verdicts shown in their turn, in list order. Untagged entries take the list's
// algorithm for their length here; a readable file of a length still undecided decides it, read
// before the group is handed on, so that every later line of that length is read as decided.
void AddGroup(TOrderedRun& run, const Hashers& hashers, const HasherFlights* flights, const CheckOptions& options,
              CheckCounts* counts, ListTally* tally, std::shared_ptr<CheckJob> job,
              std::shared_ptr<CheckOutcome> outcome) {
  std::vector<size_t> deciding;
  for (CheckEntry& e : job->entries) {
    if (!e.assumed) continue;
    bool ask_file = false;
    e.type = tally->choice.TypeFor(e.hex.size(), &ask_file);
    if (ask_file && job->read && std::find(deciding.begin(), deciding.end(), e.hex.size()) == deciding.end())
      deciding.push_back(e.hex.size());
  }
  TOrderedRun::Work work;
  if (!deciding.empty()) {
    run.Drain();
    if (run.Stopped()) return;
    TFileHasher& h = *hashers[0];
    h.set_output(&outcome->lines);
    HashAndCompare(h, *job, outcome.get(), deciding, &tally->choice, options.status);
    outcome->ended_by = h.SetUpFailure();
    h.set_output(nullptr);
  } else if (job->read) {
    work = [&hashers, job, outcome](int worker) {
      TFileHasher& h = *hashers[static_cast<size_t>(worker)];
      h.set_output(&outcome->lines);
      HashAndCompare(h, *job, outcome.get());
      outcome->ended_by = h.SetUpFailure();
      h.set_output(nullptr);
    };
  }
  TOrderedRun::Show show = [&run, &options, counts, tally, job, outcome] {
    if (!outcome->ended_by.empty()) return EndRunForSetUp(run, outcome->ended_by);
    if (!options.status)
      for (const SysString& l : outcome->lines) ConsolePrintf(SYS_TEXT("%s"), l.c_str());
    // The work is done with the job: the last verdict takes its name.
    const size_t n = job->entries.size();
    for (size_t k = 0; k < n; ++k)
      ShowVerdict(options, counts, tally, job->entries[k],
                  outcome->verdicts.empty() ? outcome->verdict : outcome->verdicts[k],
                  k + 1 < n ? job->name : std::move(job->name), outcome->note);
  };
  if (work && !job->standard_input && flights && flights->Flying(run)) {
    run.AddInFlight(
        [&hashers, job, outcome](int worker, TOrderedRun::Done done) mutable {
          BeginHashAndCompare(*hashers[static_cast<size_t>(worker)], std::move(job), std::move(outcome), done);
        },
        std::move(show));
    return;
  }
  run.Add(std::move(work), std::move(show));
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
  uint64_t entries = 0, malformed = 0;
  // Untagged digests whose length fits several algorithms: by the list's name, else by the first
  // readable file of that length.
  ListTally tally(list);
  PlainForm form = PlainForm::kUnknown;
  ListRecord record;
  // Entries in a row that name one file, held back until an entry for another comes, so that one
  // read checks them all; handed out before a read of the list that may wait for its writer, so
  // that a typed or piped list gets each verdict as soon as the line after it has not come.
  std::shared_ptr<CheckJob> group;
  std::shared_ptr<CheckOutcome> group_outcome;
  const auto hand_out = [&] {
    if (group) AddGroup(run, hashers, flights, options, counts, &tally, std::move(group), std::move(group_outcome));
    group = nullptr;
    group_outcome = nullptr;
  };
  for (;;) {
    if (source.NextMayWait()) hand_out();
    // Once output is lost the run ends: no more lines are handed out.
    if (run.Stopped() || !source.Next(&record)) break;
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
    SysString name = (line.in_header_dir ? header_dir : SysString()) + Utf8ToSys(std::move(line.name));
    CheckEntry entry{line.type, std::move(line.hex), line.assumed};
    if (group && group->read && group->name == name && group->entries.size() < kGroupMost) {
      group->entries.push_back(std::move(entry));
      continue;
    }
    hand_out();
    group = std::make_shared<CheckJob>();
    group_outcome = std::make_shared<CheckOutcome>();
    group->entries.push_back(std::move(entry));
    // Relative names are taken from the working directory.
    int error = 0;
    if (IsStandardInputName(name.c_str())) {
      if (ClaimStandardInput()) {
        group->read = true;
        group->standard_input = true;
      } else {
        group_outcome->note = StandardInputUsedLine();
      }
    } else if (name.empty()) {
      group_outcome->verdict = Verdict::kMissing;  // "TAG () = <hex>": a name no file has
    } else if (!ResolveFullPath(name.c_str(), buf.get(), kPathMax, nullptr, &error)) {
      group_outcome->verdict = IsMissingError(error) ? Verdict::kMissing : Verdict::kUnreadable;
      if (error)
        group_outcome->note =
            FormatSysString(SYS_TEXT("Can't open \"%s\" (%s)\n"), name.c_str(), ErrorCodeText(error).c_str());
    } else {
      group->read = true;
      group->shown = static_cast<size_t>(MakeLongPath(buf.get(), buf.get()));
      group->path = buf.get();
    }
    group->name = std::move(name);
  }
  hand_out();
  run.Drain();  // the counts below need every verdict
  if (run.Stopped()) return;  // the run ends without them
  counts->verified += tally.verified;
  // A list with no line to check is said as such alone: its lines are not counted one by one.
  if (entries != 0 || source.error()) counts->malformed += malformed;
  if (source.error()) {
    ReportUnreadableList(list, source.error(), counts);
    return;
  }
  const SysChar* problem = entries == 0          ? SYS_TEXT("no properly formatted lines found")
                           : tally.verified == 0 ? SYS_TEXT("no file was verified")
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
  const SysString end_lines = tally.choice.EndLines();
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
