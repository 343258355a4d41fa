// WalkPath over the platform's enumeration: headers, stop-on-error rules, depth-first order,
// and the bounds that keep a deep tree or a link cycle from running away.
#include "app/walk/walk.h"

#include <chrono>
#include <memory>
#include <vector>

#include "app/input/standard_input.h"
#include "app/walk/dir_enum.h"
#include "support/console.h"
#include "support/error_text.h"
#include "support/globals.h"
#include "support/path.h"

namespace {

// Directory of the last header shown, with prefix, without its final separator; persists across
// arguments so that files of one directory named one by one share a header. Absent until the
// first header, which then differs from every directory, the root too, whose text without its
// separator is empty on Linux.
bool header_shown = false;
SysString last_printed_dir;

constexpr uint64_t kNever = UINT64_MAX;

// A listing as the output sees it. The walk runs ahead of what is shown, so whether an item is
// shown is decided in its turn: by default the first failure shown ends its listing, and then the
// items after it and the walks of the subdirectories found after it are dropped. Spots number a
// listing's items: the k-th is at 2k, the point right after it 2k + 1.
struct Listing {
  std::shared_ptr<Listing> up;
  uint64_t at = 0;            // the spot in the listing above where this directory was found
  uint64_t stopped = kNever;  // spot of the failure shown that ended it
  uint64_t items = 0;         // items the walk has added
};

bool Dropped(const Listing* l, uint64_t spot) {
  for (; l; spot = l->at, l = l->up.get())
    if (l->stopped < spot) return true;
  return false;
}

void PrintLines(const FileOutcome& outcome, OutputFormat format) {
  for (const SysString& line : outcome.side_lines) PrintOn(SideLineChannel(format), line.c_str());
  for (const SysString& line : outcome.lines) ConsolePrintf(SYS_TEXT("%s"), line.c_str());
}

// A line of the walk at a spot of a listing; a failure that ends the listing by default.
void AddLine(WalkOutput& out, const std::shared_ptr<Listing>& listing, uint64_t spot, SysString line,
             bool failure, bool ends_listing) {
  out.run->Add(nullptr, [listing, spot, line = std::move(line), failure, ends_listing, format = out.format] {
    if (Dropped(listing.get(), spot)) return;
    PrintOn(SideLineChannel(format), line.c_str());
    if (failure) run_failed = true;
    if (ends_listing && stop_on_error) listing->stopped = spot;
  });
}

// The directories above the one being walked, for spotting a link back to one of them.
struct Ancestor {
  DirId id;
  const Ancestor* up;
};

bool IsDotOrDotDot(const SysChar* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Room for name, separator, "*" and terminator after dirlen, within what the system can open.
bool Fits(int dirlen, const SysChar* name) {
  return dirlen + static_cast<long long>(TextLength(name)) + 3 <= kSystemPathMax;
}

SysString TooLongLine(const SysChar* dir, const SysChar* name) {
  return FormatSysString(SYS_TEXT("\"%s%s\" path too long\n"), dir, name);
}

// What a line of the walk names path[0, end) as, for a directory (whose text ends at its final
// separator) or not: the tool's form skips display_offset units of it; the list forms show it as
// their result lines would, the argument as given and the walk's part after it, '/' between the
// parts, a directory without its final separator (unless that is all there is, as in "/").
SysString Shown(const WalkOutput& out, const SysChar* path, size_t end, int display_offset, bool directory) {
  if (out.format == OutputFormat::kVorsum || !out.shown_prefix) {
    SysString s(path + display_offset, path + end);
    if (directory && !s.empty()) s.pop_back();
    return s;
  }
  SysString s = *out.shown_prefix;
  if (end > out.shown_base) s.append(path + out.shown_base, path + end);
  for (SysChar& c : s)
    if (c == kPathSep) c = '/';
  if (directory && s.size() > 1 && s.back() == '/' && s[s.size() - 2] != ':') s.pop_back();
  return s;
}

// The path of a listing that failed: the tool's form shows it whole, pattern and all; the list
// forms name a whole directory (pattern "*") as the directory.
SysString ListedPath(const WalkOutput& out, const SysChar* path, int dirlen, int display_offset) {
  const bool whole_directory = path[dirlen] == '*' && path[dirlen + 1] == 0;
  if (out.format != OutputFormat::kVorsum && whole_directory)
    return Shown(out, path, static_cast<size_t>(dirlen), display_offset, true);
  return Shown(out, path, TextLength(path), display_offset, false);
}

SysString TooLongLine(const WalkOutput& out, const SysChar* path, int dirlen, int display_offset, const SysChar* name) {
  return TooLongLine(Shown(out, path, static_cast<size_t>(dirlen), display_offset, false).c_str(), name);
}

// The header of the listing's directory, shown before its first file unless it is the last one
// shown (the directory's text without its final separator is dir's first dirlen - 1 units).
void AddHeader(WalkOutput& out, const std::shared_ptr<Listing>& listing, uint64_t spot, const SysChar* path,
               int dirlen, int display_offset) {
  out.run->Add(nullptr, [listing, spot, dir = SysString(path, path + dirlen - 1), display_offset] {
    if (Dropped(listing.get(), spot)) return;
    if (header_shown && dir == last_printed_dir) return;
    ConsolePrintf(SYS_TEXT("%s") PATH_SEP_TEXT SYS_TEXT(" :\n"), dir.c_str() + display_offset);
    header_shown = true;
    last_printed_dir = dir;
  });
}

void AddFile(WalkOutput& out, const std::shared_ptr<Listing>& listing, uint64_t spot, const SysChar* path,
             int dirlen, bool standard_input = false, const EntryState& state = EntryState()) {
  auto job = std::make_shared<FileJob>();
  job->path = path;
  job->state = state;
  job->display_offset = static_cast<size_t>(dirlen);
  if (!standard_input) {
    job->shown_prefix = out.shown_prefix;
    job->shown_base = out.shown_base;
  }
  job->standard_input = standard_input;
  auto outcome = std::make_shared<FileOutcome>();
  WalkOutput* o = &out;
  // The show holds the job too, so that it (and its share of the argument's prefix, which every
  // file of the argument shares) is let go on this thread, not by the workers.
  TOrderedRun::Show show = [o, listing, spot, outcome, job] {
    if (Dropped(listing.get(), spot)) return;  // hashed ahead of a failure: never shown
    if (!outcome->ended_by.empty()) return EndRunForSetUp(*o->run, outcome->ended_by);
    PrintLines(*outcome, o->format);
    if (outcome->then) outcome->then();
    o->files += outcome->files;
    o->bytes += outcome->bytes;
    if (outcome->ok) return;
    run_failed = true;
    if (stop_on_error) listing->stopped = spot;
  };
  if (out.ahead && out.flights) out.ahead->Files(out.flights->Cold(*out.run), out.flights->Warm(*out.run));
  if (out.fly && !standard_input && out.flights->Flying(*out.run)) {
    const FileFlightFn* fly = &out.fly;
    // The work hands its hold on the job over: what is let go before the file is done is let go
    // by the worker; the show's hold goes on this thread.
    out.run->AddInFlight(
        [fly, job, outcome](int worker, TOrderedRun::Done done) mutable {
          (*fly)(worker, std::move(job), std::move(outcome), done);
        },
        std::move(show));
    return;
  }
  const FileHashFn* hash = &out.hash;
  out.run->Add([hash, job, outcome](int worker) { (*hash)(worker, *job, outcome.get()); }, std::move(show));
}

struct Subdir {
  std::unique_ptr<SysChar[]> name;
  uint64_t spot;  // where the listing found it
};

bool Walk(WalkOutput& out, SysChar* path, int dirlen, int display_offset, const Ancestor* up,
          const std::shared_ptr<Listing>& above, uint64_t at, bool literal) {
  auto self = std::make_shared<Listing>();
  self->up = above;
  self->at = at;
  if (dirlen <= 0) {
    AddLine(out, self, 0, FormatSysString(SYS_TEXT("len <= 0 \"%s\"\n"), path + display_offset), true, false);
    return false;
  }
  std::vector<Subdir> subdirs;
  Ancestor me{};
  {
    TDirEnum listing;
    listing.set_want_state(out.want_state);
    const auto opened_at = out.ahead ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    const bool open = listing.Open(path, dirlen, literal);
    if (out.ahead) out.ahead->Walked(std::chrono::steady_clock::now() - opened_at);
    if (!open) {
      // A directory there but closed to the tool says why; absence stays "not found".
      // A listing's path is its directory's followed by its pattern: "*" for a whole directory.
      const SysString line =
          listing.error()
              ? FormatSysString(SYS_TEXT("Can't list \"%s\" (%s)\n"),
                                ListedPath(out, path, dirlen, display_offset).c_str(), ErrorCodeText(listing.error()).c_str())
              : FormatSysString(SYS_TEXT("\"%s\" not found\n"),
                                Shown(out, path, TextLength(path), display_offset, false).c_str());
      AddLine(out, self, 0, line, true, false);
      return false;
    }
    me = Ancestor{listing.id(), up};
    for (const Ancestor* a = up; a; a = a->up) {
      if (a->id == me.id) {
        AddLine(out, self, 0,
                FormatSysString(SYS_TEXT("\"%s\" leads back to a directory above it: not walked again\n"),
                                Shown(out, path, static_cast<size_t>(dirlen), display_offset, true).c_str()),
                false, false);
        return true;
      }
    }
    bool header_done = false;
    DirEntry e;
    while (listing.Next(&e)) {
      if (IsDotOrDotDot(e.name)) continue;
      if (e.is_dir) {
        if (recursive) subdirs.push_back(Subdir{DupPath(e.name), 2 * self->items + 1});
        continue;
      }
      const uint64_t spot = 2 * ++self->items;
      if (!Fits(dirlen, e.name)) {
        AddLine(out, self, spot, TooLongLine(out, path, dirlen, display_offset, e.name), true, true);
        if (stop_on_error) break;
        continue;
      }
      CopyPath(path + dirlen, e.name);
      // The list forms name every file by its path and have no headers.
      if (!header_done && out.format == OutputFormat::kVorsum) {
        header_done = true;
        AddHeader(out, self, spot, path, dirlen, display_offset);
      }
      AddFile(out, self, spot, path, dirlen, false, e.state);
      // Once a failure has ended this listing (at once when files are hashed one at a time),
      // nothing more of it would be shown; nor of anything once the run is stopped.
      if (Dropped(self.get(), spot + 1) || out.run->Stopped()) break;
    }
  }  // the listing is closed before any subdirectory is opened: one enumeration at a time

  for (const Subdir& d : subdirs) {
    if (Dropped(self.get(), d.spot) || out.run->Stopped()) break;  // nor of any later subdirectory
    if (!Fits(dirlen, d.name.get())) {
      AddLine(out, self, d.spot, TooLongLine(out, path, dirlen, display_offset, d.name.get()), true, false);
      if (stop_on_error) break;
      continue;
    }
    const int m = dirlen + CopyPath(path + dirlen, d.name.get());
    path[m] = kPathSep;
    path[m + 1] = '*';
    path[m + 2] = 0;
    if (!Walk(out, path, m + 1, display_offset, &me, self, d.spot, false) && stop_on_error) break;
  }
  return true;
}

}  // namespace

SysString ListedName(const FileJob& job) {
  SysString s = job.shown_prefix ? *job.shown_prefix : SysString();
  if (job.path.size() >= job.shown_base) s.append(job.path, job.shown_base, SysString::npos);
  for (SysChar& c : s)
    if (c == kPathSep) c = '/';
  return s;
}

FileHashFn HashWith(const Hashers& hashers) {
  return [&hashers](int worker, const FileJob& job, FileOutcome* outcome) {
    TFileHasher& h = *hashers[static_cast<size_t>(worker)];
    h.set_shown_path(job.shown_prefix.get(), job.shown_base);
    const uint64_t files = h.files(), bytes = h.bytes();
    h.set_output(&outcome->lines, &outcome->side_lines);
    outcome->ok = job.standard_input ? h.HashStandardInput() : h.HashFile(job.path.c_str(), job.display_offset);
    h.set_output(nullptr);
    outcome->files = h.files() - files;
    outcome->bytes = h.bytes() - bytes;
    outcome->ended_by = h.SetUpFailure();
    h.set_shown_path(nullptr, 0);
  };
}

FileFlightFn FlyWith(const Hashers& hashers) {
  return [&hashers](int worker, std::shared_ptr<const FileJob> job, std::shared_ptr<FileOutcome> outcome,
                    TOrderedRun::Done done) {
    TFileHasher& h = *hashers[static_cast<size_t>(worker)];
    h.set_shown_path(job->shown_prefix.get(), job->shown_base);
    h.set_output(&outcome->lines, &outcome->side_lines);
    // Its result line is printed at its end, in its turn's settings, which the hasher has then.
    const bool over = h.BeginDigest(job->path.c_str(), job->display_offset, nullptr,
                                    [&h, job, outcome](const TFileHasher::FileResult& r) {
                                      if (r.ok) h.PrintResult(job->path.c_str(), job->display_offset, r.digest);
                                      outcome->ok = r.ok;
                                      outcome->files = r.files;
                                      outcome->bytes = r.bytes;
                                      outcome->ended_by = r.set_up_failure;
                                    },
                                    done);
    h.set_output(nullptr);
    h.set_shown_path(nullptr, 0);
    // Last: once the run knows, the hasher may be another thread's to set up.
    job.reset();
    outcome.reset();
    if (over) done();
  };
}

HasherFlights::HasherFlights(const Hashers& hashers) {
  flights_.reserve(hashers.size());
  for (const auto& h : hashers) flights_.emplace_back(*h);
}

std::vector<TOrderedRun::Flight*> HasherFlights::list() {
  std::vector<TOrderedRun::Flight*> list;
  for (Flight& f : flights_) list.push_back(&f);
  return list;
}

bool HasherFlights::Flying(const TOrderedRun& run) const {
  // A file read in its turn costs less without the items and calls that keep it in flight. Only a
  // run that pumps the hashers' flights may have files fly.
  if (!run.has_flights()) return false;
  return run.workers() > 0 || (!flights_.empty() && flights_[0].hasher().FlightOn());
}

bool HasherFlights::Cold(const TOrderedRun& run) const {
  // A worker's hasher is its own: the workers' files are taken as read from the device.
  return run.workers() > 0 || (!flights_.empty() && flights_[0].hasher().Cold());
}

bool HasherFlights::Warm(const TOrderedRun& run) const {
  return run.workers() == 0 && (flights_.empty() || !flights_[0].hasher().FlightOn());
}

void WalkStandardInput(WalkOutput& out) {
  if (!ClaimStandardInput()) return ShowLine(*out.run, out.format, StandardInputUsedLine(), true);
  auto self = std::make_shared<Listing>();
  if (out.format == OutputFormat::kVorsum) {
    // Its own header: under the last directory's, "-" would read as a file of that directory. The
    // header state then names no directory, so the next file's header is shown again.
    out.run->Add(nullptr, [] {
      ConsolePrintf(SYS_TEXT("- :\n"));
      header_shown = true;
      last_printed_dir = SYS_TEXT("-");
    });
  }
  AddFile(out, self, 2, SYS_TEXT("-"), 0, true);
}

void EndRunForSetUp(TOrderedRun& run, const SysString& line) {
  ErrPrint(line.c_str());
  run.End();
}

void ShowLine(TOrderedRun& run, OutputFormat format, SysString line, bool failure) {
  run.Add(nullptr, [line = std::move(line), failure, format] {
    PrintOn(SideLineChannel(format), line.c_str());
    if (failure) run_failed = true;
  });
}

void ReportPathTooLong(TOrderedRun& run, OutputFormat format, const SysChar* dir, const SysChar* name) {
  ShowLine(run, format, TooLongLine(dir, name), true);
}

bool WalkPath(WalkOutput& out, SysChar* path, int dirlen, int display_offset, bool literal) {
  // Only a listing of a directory has files to look up ahead (one name given, literally or not,
  // is looked up by the walk alone).
  TDirAhead* const saved = out.ahead;
  const SysString pattern(path + dirlen);
  if (literal || pattern.find_first_of(SYS_TEXT("*?")) == SysString::npos) out.ahead = nullptr;
  if (out.ahead) out.ahead->Begin(path, dirlen, recursive);
  const bool ok = Walk(out, path, dirlen, display_offset, nullptr, nullptr, 0, literal);
  if (out.ahead) out.ahead->End();
  out.ahead = saved;
  return ok;
}

void ResetLastPrintedDir() {
  header_shown = false;
  last_printed_dir.clear();
}
