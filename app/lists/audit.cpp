// Audits and updates: the scope of the paths given, the sorting into kinds and the pairing of
// moves, the report's lines, and the run over the tree (or a second record) that feeds them.
#include "app/lists/audit.h"

#include <memory>
#include <unordered_map>
#include <utility>

#include "app/format/list_format.h"
#include "app/input/standard_input.h"
#include "app/walk/dir_enum.h"
#include "app/walk/resolve.h"
#include "support/console.h"
#include "support/error_text.h"
#include "support/globals.h"
#include "support/path.h"

// Scope ----------------------------------------------------------------------------------------

TAuditScope::TAuditScope(const std::vector<SysString>& paths) : all_(paths.empty()) {
  for (const SysString& path : paths) {
    Part part;
    part.prefix = NameKey(path);
    const size_t cut = part.prefix.rfind('/');
    const size_t last = cut == std::string::npos ? 0 : cut + 1;
    if (part.prefix.find_first_of("*?", last) != std::string::npos) {
      part.pattern = part.prefix.substr(last);
      part.prefix.resize(last == 1 ? 1 : last ? last - 1 : 0);  // "/" stays the root's
    }
    all_ = all_ || (part.prefix.empty() && part.pattern.empty());
    parts_.push_back(std::move(part));
  }
}

bool TAuditScope::Covers(std::string_view key) const {
  if (all_) return true;
  for (const Part& p : parts_) {
    const std::string& d = p.prefix;
    if (key.compare(0, d.size(), d) != 0) continue;
    // Past the prefix: the rest of the name after its separator ("/" ends in its own).
    size_t at = d.size();
    const bool joined = d.empty() || d.back() == '/';
    if (!joined) {
      if (at == key.size()) {
        if (p.pattern.empty()) return true;
        continue;
      }
      if (key[at] != '/') continue;
      ++at;
    }
    if (p.pattern.empty()) return true;
    const size_t end = std::min(key.find('/', at), key.size());
    if (end > at && MatchPattern(p.pattern.c_str(), std::string(key.substr(at, end - at)).c_str())) return true;
  }
  return false;
}

// Sorting --------------------------------------------------------------------------------------

void TAuditSorter::Take(FoundFile file) {
  const long e = file.entry;
  if (e >= 0) seen_[static_cast<size_t>(e)] = true;
  if (file.failed) {
    ++counts_.failed;
  } else if (e >= 0 && record_.digests(static_cast<size_t>(e)) == file.digests) {
    ++counts_.unchanged;
    return;
  } else if (e >= 0) {
    ++counts_.changed;
  }
  // A new file keeps its size and digests until the walk ends: a missing entry may be it.
  kept_.push_back(std::move(file));
}

namespace {

// What a missing entry and a new file must share to be one file moved: size and every digest.
std::string Content(uint64_t size, std::string_view digests) {
  std::string c(reinterpret_cast<const char*>(&size), sizeof size);
  return c.append(digests);
}

}  // namespace

std::vector<AuditLine> TAuditSorter::Finish() {
  std::vector<size_t> missing, added;
  for (size_t k = 0; k < record_.size(); ++k)
    if (!seen_[k] && scope_.Covers(record_.key(k))) missing.push_back(k);
  for (size_t k = 0; k < kept_.size(); ++k)
    if (!kept_[k].failed && kept_[k].entry < 0) added.push_back(k);
  // Within a content, the i-th missing entry in record order pairs with the i-th new file in walk
  // order, whichever side the table is built from: it is built from the shorter one.
  const bool by_missing = missing.size() <= added.size();
  struct Group {
    std::vector<size_t> ids;
    size_t next = 0;
  };
  std::unordered_map<std::string, Group> groups;
  const auto content_of = [&](bool of_missing, size_t id) {
    return of_missing ? Content(record_.file_size(id), record_.digests(id))
                      : Content(kept_[id].size, kept_[id].digests);
  };
  const auto size_of = [&](bool of_missing, size_t id) { return of_missing ? record_.file_size(id) : kept_[id].size; };
  std::vector<long> move_of(kept_.size(), -1);  // for each kept file, the entry it was moved from
  for (size_t id : by_missing ? missing : added)
    if (size_of(by_missing, id) != 0) groups[content_of(by_missing, id)].ids.push_back(id);
  if (!groups.empty()) {
    for (size_t id : by_missing ? added : missing) {
      if (size_of(!by_missing, id) == 0) continue;
      const auto it = groups.find(content_of(!by_missing, id));
      if (it == groups.end() || it->second.next == it->second.ids.size()) continue;
      const size_t other = it->second.ids[it->second.next++];
      const size_t file = by_missing ? id : other, entry = by_missing ? other : id;
      move_of[file] = static_cast<long>(entry);
      paired_[entry] = true;
    }
  }

  std::vector<AuditLine> lines;
  for (size_t k = 0; k < kept_.size(); ++k) {
    FoundFile& f = kept_[k];
    AuditLine line;
    line.name = std::move(f.name);
    if (f.failed) {
      line.kind = AuditKind::kFailed;
      line.reason = std::move(f.reason);
    } else if (f.entry >= 0) {
      const size_t e = static_cast<size_t>(f.entry);
      line.kind = AuditKind::kChanged;
      line.was_size = record_.file_size(e);
      line.was_mtime_ns = record_.mtime_ns(e);
      line.size = f.size;
      line.mtime_ns = f.mtime_ns;
    } else if (move_of[k] >= 0) {
      line.kind = AuditKind::kMoved;
      line.from = Utf8ToSys(std::string(record_.name(static_cast<size_t>(move_of[k]))));
      ++counts_.moved;
    } else {
      line.kind = AuditKind::kNew;
      ++counts_.added;
    }
    lines.push_back(std::move(line));
  }
  for (size_t e : missing) {
    if (paired_[e]) continue;
    AuditLine line;
    line.kind = AuditKind::kMissing;
    line.name = Utf8ToSys(std::string(record_.name(e)));
    ++counts_.missing;
    lines.push_back(std::move(line));
  }
  std::vector<FoundFile>().swap(kept_);
  return lines;
}

std::vector<size_t> TAuditSorter::LeftOver(bool keep_missing) const {
  std::vector<size_t> kept;
  for (size_t k = 0; k < record_.size(); ++k)
    if (!seen_[k] && !paired_[k] && (keep_missing || !scope_.Covers(record_.key(k)))) kept.push_back(k);
  return kept;
}

// The report ----------------------------------------------------------------------------------

namespace {

SysString ShownAuditName(const SysString& name) {
  SysString escaped;
  return EscapeName(name, &escaped) ? SYS_TEXT("\\") + escaped : name;
}

// 19990 as "19,990".
SysString Grouped(uint64_t n) {
  SysString digits = FormatSysString(SYS_TEXT("%llu"), static_cast<unsigned long long>(n));
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

}  // namespace

SysString AuditLineText(const AuditLine& line, bool details) {
  switch (line.kind) {
    case AuditKind::kMoved:
      return SYS_TEXT("moved: ") + ShownAuditName(line.from) + SYS_TEXT(" -> ") + ShownAuditName(line.name) +
             SYS_TEXT("\n");
    case AuditKind::kNew:
      return SYS_TEXT("new: ") + ShownAuditName(line.name) + SYS_TEXT("\n");
    case AuditKind::kMissing:
      return SYS_TEXT("missing: ") + ShownAuditName(line.name) + SYS_TEXT("\n");
    case AuditKind::kFailed:
      return SYS_TEXT("failed: ") + ShownAuditName(line.name) + SYS_TEXT("\n");
    case AuditKind::kChanged:
      break;
  }
  SysString text = SYS_TEXT("changed: ") + ShownAuditName(line.name) + SYS_TEXT("\n");
  if (details)
    text += FormatSysString(SYS_TEXT("  size %llu -> %llu, time %s -> %s\n"), static_cast<unsigned long long>(line.was_size),
                            static_cast<unsigned long long>(line.size),
                            Utf8ToSys(FormatRecordTime(line.was_mtime_ns)).c_str(),
                            Utf8ToSys(FormatRecordTime(line.mtime_ns)).c_str());
  return text;
}

SysString AuditSummary(const AuditCounts& c, bool details, uint64_t read, uint64_t taken, bool update) {
  SysString s = SYS_TEXT("audit: ") + Grouped(c.unchanged) + SYS_TEXT(" unchanged, ") + Grouped(c.changed) +
                SYS_TEXT(" changed, ") + Grouped(c.added) + SYS_TEXT(" new, ") + Grouped(c.missing) +
                SYS_TEXT(" missing, ") + Grouped(c.moved) + SYS_TEXT(" moved");
  if (c.failed) s += SYS_TEXT(", ") + Grouped(c.failed) + SYS_TEXT(" failed");
  s += SYS_TEXT("\n");
  if (details) {
    s += SYS_TEXT("audit: ") + Grouped(read) + (read == 1 ? SYS_TEXT(" file read") : SYS_TEXT(" files read"));
    if (update) s += SYS_TEXT(", ") + Grouped(taken) + SYS_TEXT(" taken from the record by size and time");
    s += SYS_TEXT("\n");
  }
  return s;
}

// The run ----------------------------------------------------------------------------------------

namespace {

// The walking thread's side of an audit: the sorter, and for an update the new record's lines.
struct AuditState {
  AuditState(const TRecord& r, const TAuditScope& s, bool up) : record(r), sorter(r, s), update(up) {}

  const TRecord& record;
  TAuditSorter sorter;
  bool update;
  std::string written;  // the new record's lines, UTF-8, in walk order
  uint64_t read = 0, taken = 0;

  void Line(uint64_t size, int64_t mtime_ns, std::string_view digests, const SysString& name) {
    written += SysToUtf8(FormatRecordLine(size, mtime_ns, record.header().algorithms, std::string(digests), name));
    written += kRecordLineEnd;
  }
  void Entry(size_t k) {
    Line(record.file_size(k), record.mtime_ns(k), record.digests(k), Utf8ToSys(std::string(record.name(k))));
  }
  void Take(FoundFile f) {
    (f.read ? read : taken) += f.failed ? 0 : 1;
    if (update && !f.failed) Line(f.size, f.mtime_ns, f.digests, f.name);
    if (update && f.failed && f.entry >= 0) Entry(static_cast<size_t>(f.entry));  // kept as it was
    sorter.Take(std::move(f));
  }
};

// The worker's side of one file of the walk, before any read: false when it needs none (it could
// not be asked about, or an update finds its size and time as recorded and takes its digests).
bool WantsRead(const TRecord& record, const AuditOptions& options, const FileJob& job, FoundFile* found) {
  const bool stat_first = options.update || verbose;
  EntryState state;
  if (stat_first) {
    if (const int e = StateOf(job, &state)) {
      found->failed = true;
      found->reason = FormatSysString(SYS_TEXT("Can't open \"%s\" (%s)\n"), found->name.c_str(), ErrorCodeText(e).c_str());
      return false;
    }
    found->mtime_ns = state.mtime_ns;
  }
  const long e = found->entry;
  if (options.update && !options.rehash && e >= 0 && state.size == record.file_size(static_cast<size_t>(e)) &&
      state.mtime_ns == record.mtime_ns(static_cast<size_t>(e))) {
    found->size = state.size;
    found->digests = std::string(record.digests(static_cast<size_t>(e)));
    return false;
  }
  found->read = true;
  return true;
}

// One file of the walk looked at, and hashed where WantsRead says so.
void LookAt(TFileHasher& hasher, const TRecord& record, const AuditOptions& options, const FileJob& job,
            FoundFile* found) {
  if (!WantsRead(record, options, job, found)) return;
  std::vector<SysString> plans;  // an audit shows no read plans: its lines are its kinds
  hasher.set_output(&plans);
  found->failed = !DigestFileForRecord(hasher, job, record.header().algorithms, &found->digests, &found->size,
                                       &found->reason);
  hasher.set_output(nullptr);
}

// LookAt among the hasher's other files in flight: found is complete once done is called.
bool BeginLookAt(TFileHasher& hasher, const TRecord& record, const AuditOptions& options,
                 const std::shared_ptr<const FileJob>& job, const std::shared_ptr<FoundFile>& found,
                 const std::shared_ptr<FileOutcome>& outcome, TOrderedRun::Done done) {
  if (!WantsRead(record, options, *job, found.get())) return true;
  auto plans = std::make_shared<std::vector<SysString>>();  // shown nowhere, as LookAt's
  hasher.set_output(plans.get());
  const bool over = BeginDigestForRecord(
      hasher, *job, record.header().algorithms, &found->reason,
      [job, found, outcome, plans](const TFileHasher::FileResult& r, std::string digests) {
        found->failed = !r.ok;
        found->size = r.bytes;
        found->digests = std::move(digests);
        outcome->ended_by = r.set_up_failure;
      },
      std::move(done));
  hasher.set_output(nullptr);
  return over;
}

// The audit's side of a file of the walk: null when the file is none of the audit's (standard
// input, the record itself).
std::shared_ptr<FoundFile> FoundOf(const TRecord& record, const TSelfFile& self, const FileJob& job,
                                   FileOutcome* outcome) {
  if (job.standard_input) {
    outcome->side_lines.push_back(SYS_TEXT("\"-\" is standard input: a record holds the files of a tree\n"));
    return nullptr;
  }
  outcome->ok = true;  // the audit says what failed in its own lines
  auto found = std::make_shared<FoundFile>();
  found->name = ListedName(job);
  found->key = NameKey(found->name);
  if (self.Is(job.path.c_str(), job.state.known ? &job.state : nullptr)) return nullptr;  // never part of its own audit
  found->entry = record.Find(found->key);
  return found;
}

void Report(const std::vector<AuditLine>& lines, const AuditOptions& options) {
  if (options.status) return;
  for (const AuditLine& line : lines) {
    ConsolePrintf(SYS_TEXT("%s"), AuditLineText(line, verbose).c_str());
    // Why a file could not be read follows its line, as in a check.
    if (line.kind == AuditKind::kFailed && !line.reason.empty()) ErrPrint(line.reason.c_str());
  }
}

// The record written anew: its header as it was, then the lines.
bool WriteRecord(const TRecord& record, const SysString& path, const std::string& lines) {
  TRecordWriter writer;
  int e = writer.Open(path.c_str());
  if (!e) e = writer.Write(FormatRecordHeader(record.header()) + kRecordLineEnd);
  if (!e) e = writer.Write(lines);
  if (!e) e = writer.Commit();
  if (e) ErrPrint(FormatSysString(SYS_TEXT("Can't write \"%s\" (%s)\n"), path.c_str(), ErrorCodeText(e).c_str()).c_str());
  return !e;
}

bool LoadRecord(TRecord* record, const SysString& path) {
  SysString why;
  if (IsStandardInputName(path.c_str()) && !ClaimStandardInput()) why = StandardInputUsedLine();
  if (why.empty() && record->Load(path, &why)) return true;
  ErrPrint(why.c_str());  // said even under --status: the record itself could not be read
  return false;
}

// Two records: the second one's entries, in its order, are what was found.
bool AuditAgainst(const TRecord& record, const AuditOptions& options) {
  TRecord found;
  if (!LoadRecord(&found, options.against)) return false;
  if (found.header().algorithms != record.header().algorithms) {
    ErrPrint(FormatSysString(SYS_TEXT("\"%s\" and \"%s\" hold other digests: records compare only with the same ones\n"),
                             options.record.c_str(), options.against.c_str())
                 .c_str());
    return false;
  }
  const TAuditScope scope;
  TAuditSorter sorter(record, scope);
  for (size_t k = 0; k < found.size(); ++k) {
    FoundFile f;
    f.name = Utf8ToSys(std::string(found.name(k)));
    f.key = std::string(found.key(k));
    f.entry = record.Find(f.key);
    f.size = found.file_size(k);
    f.mtime_ns = found.mtime_ns(k);
    f.digests = std::string(found.digests(k));
    sorter.Take(std::move(f));
  }
  Report(sorter.Finish(), options);
  if (OutputWriteFailed()) return false;  // lost output ends the run: no summary follows
  if (!options.quiet && !options.status) ErrPrint(AuditSummary(sorter.counts(), false, 0, 0, false).c_str());
  return !sorter.counts().differs();
}

}  // namespace

bool RunAudit(TOrderedRun& run, const Hashers& hashers, const AuditOptions& options,
              const std::vector<SysString>& paths,
              const std::function<bool(WalkOutput& out, const SysChar* path)>& walk_path,
              const HasherFlights* flights, TDirAhead* ahead) {
  TRecord record;
  if (!LoadRecord(&record, options.record)) return false;
  if (!options.against.empty()) return AuditAgainst(record, options);

  std::vector<SysString> roots = paths;
  if (roots.empty())
    for (const std::string& r : record.header().roots) roots.push_back(Utf8ToSys(r));
  if (roots.empty()) {
    ErrPrint((SYS_TEXT("\"") + options.record + SYS_TEXT("\" names no paths: give those to audit\n")).c_str());
    return false;
  }
  const TAuditScope scope = paths.empty() ? TAuditScope() : TAuditScope(paths);
  // The walk finds what the record's walk found; every file is tried, whatever fails.
  recursive = recursive || record.header().recursive;
  stop_on_error = false;
  TSelfFile self;
  if (!IsStandardInputName(options.record.c_str())) {
    std::unique_ptr<SysChar[]> full(new SysChar[kPathBufUnits]);
    int error = 0;
    if (ResolveFullPath(options.record.c_str(), full.get(), kPathMax, nullptr, &error)) {
      MakeLongPath(full.get(), full.get());
      self.SetToPath(full.get());
    }
  }
  for (const auto& h : hashers) h->set_format(OutputFormat::kRecord);  // failures named as the list names them

  AuditState state(record, scope, options.update);
  // A record made where its output could not be told from the files (under Wine, whose standard
  // output handed over from Linux answers no question about its file) lists itself.
  const long own = record.Find(NameKey(options.record));
  if (own >= 0) state.sorter.PassOver(static_cast<size_t>(own));
  WalkOutput out;
  out.run = &run;
  out.format = OutputFormat::kRecord;
  out.want_state = options.update || verbose;
  out.hash = [&hashers, &record, &options, &self, &state](int worker, const FileJob& job, FileOutcome* outcome) {
    std::shared_ptr<FoundFile> found = FoundOf(record, self, job, outcome);
    if (!found) return;
    TFileHasher& h = *hashers[static_cast<size_t>(worker)];
    LookAt(h, record, options, job, found.get());
    outcome->ended_by = h.SetUpFailure();
    outcome->then = [&state, found] { state.Take(std::move(*found)); };
  };
  if (flights) {
    out.flights = flights;
    out.ahead = ahead;
    out.fly = [&hashers, &record, &options, &self, &state](int worker, std::shared_ptr<const FileJob> job,
                                                           std::shared_ptr<FileOutcome> outcome,
                                                           TOrderedRun::Done done) {
      std::shared_ptr<FoundFile> found = FoundOf(record, self, *job, outcome.get());
      bool over = true;
      if (found) {
        outcome->then = [&state, found] { state.Take(std::move(*found)); };
        over = BeginLookAt(*hashers[static_cast<size_t>(worker)], record, options, job, found, outcome, done);
      }
      // Last: once the run knows, the hasher may be another thread's to set up.
      job.reset();
      outcome.reset();
      found.reset();
      if (over) done();
    };
  }
  for (const SysString& root : roots) {
    if (run.Stopped()) break;
    walk_path(out, root.c_str());
  }
  run.Drain();
  if (run.Stopped()) return false;
  // A root not found or a folder not listed: what the walk did not see may still be there.
  const bool walked_whole = !run_failed;
  const std::vector<AuditLine> lines = state.sorter.Finish();
  Report(lines, options);
  // Lost output ends the run where it was lost: no summary, and the record stays as it was.
  if (OutputWriteFailed()) return false;
  const AuditCounts& counts = state.sorter.counts();
  if (!options.quiet && !options.status)
    ErrPrint(AuditSummary(counts, verbose, state.read, state.taken, options.update).c_str());
  if (!options.update) return !counts.differs() && !counts.failed && walked_whole;
  for (size_t k : state.sorter.LeftOver(!walked_whole)) state.Entry(k);
  return WriteRecord(record, options.record, state.written) && !counts.failed && walked_whole;
}
