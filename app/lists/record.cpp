// Tree records, portable part: names as they compare, a record read into pools, the record form's
// header and its line for each file of a walk.
#include "app/lists/record.h"

#include <cstring>
#include <utility>

#include "app/input/list_source.h"
#include "support/console.h"
#include "support/error_text.h"
#include "support/path.h"

namespace {

bool IsSeparator(SysChar c) { return c == '/' || c == kPathSep; }

}  // namespace

// Goes through the name part by part and joins the parts with single '/'. "./photos//a.jpg" drops
// ".", adds "photos", skips both separators and adds "/a.jpg". Folding comes last, on the whole
// key and before the change to UTF-8.
std::string NameKey(const SysString& name) {
  SysString key;
  key.reserve(name.size());
  if (!name.empty() && IsSeparator(name[0])) key.push_back('/');
  for (size_t k = 0; k < name.size();) {
    while (k < name.size() && IsSeparator(name[k])) ++k;
    size_t end = k;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    // Just the one-character part is dropped; ".." is kept as a part, so "a/../b" and "b" have
    // different keys.
    const bool dot = end - k == 1 && name[k] == '.';
    if (end > k && !dot) {
      // After a kept leading '/' the key already ends in one, so "/a" does not become "//a".
      if (!key.empty() && key.back() != '/') key.push_back('/');
      key.append(name, k, end - k);
    }
    k = end;
  }
  return SysToUtf8(FoldedName(std::move(key)));
}

bool TSelfFile::Is(const SysChar* full_path, const EntryState* state) const {
  // With both identities known their comparison is final and the path is not looked at, so another
  // hard link to the file counts as the file itself.
  if (id_known_ && state && state->id_known) return state->device == device_ && state->inode == inode_;
  return !path_.empty() && FoldedName(full_path) == path_;
}

// Fills the pools line by line, then indexes the keys, then closes the gaps of repeated names.
// Nothing is cleared at the start and digest_bytes_ is added to, so each load needs a new TRecord.
// The failures all return before the index is built, which leaves Find answering -1.
bool TRecord::Load(const SysString& path, SysString* why) {
  ListSource source(RecordForm::kLines);
  if (!source.Open(path.c_str())) {
    *why = FormatSysString(SYS_TEXT("Can't open \"%s\" (%s)\n"), path.c_str(), ErrorCodeText(source.error()).c_str());
    return false;
  }
  const auto refuse = [&](const std::string& what) {
    *why = SYS_TEXT("\"") + path + SYS_TEXT("\" ") + Utf8ToSys(what) + SYS_TEXT("\n");
    return false;
  };
  ListRecord line;
  RecordFields f;
  bool headed = false;
  while (source.Next(&line)) {
    if (!headed) {
      std::string what;
      // The header must be the very first line: this comes before the test that skips empty and
      // '#' lines.
      if (line.holds_nul || !ParseRecordHeader(line.text, &header_, &what)) return refuse(what);
      headed = true;
      // The fixed step through digests_: MD5 and SHA-256 make 16 + 32 = 48 bytes, so entry 2's
      // digests start at byte 96.
      for (HashType t : header_.algorithms) digest_bytes_ += static_cast<size_t>(DigestSize(t));
      continue;
    }
    if (line.text.empty() || line.text[0] == '#') continue;  // as a check reads the lists
    // Every line must carry the header's algorithms in the header's order, or the fixed step would
    // land on the wrong bytes.
    if (line.holds_nul || !ParseRecordLine(line.text, &f) || f.types != header_.algorithms)
      return refuse("line " + std::to_string(line.number) + " is no record line with the digests its header names");
    const std::string key = NameKey(Utf8ToSys(f.name));
    // The pool sizes are taken before the appends below, so they are where this entry's name and
    // key will begin. Offsets stay valid when a pool grows and moves; pointers would not.
    entries_.push_back(Entry{f.size, f.mtime_ns, names_.size(), keys_.size(), static_cast<uint32_t>(f.name.size()),
                             static_cast<uint32_t>(key.size())});
    names_ += f.name;
    keys_ += key;
    digests_ += f.digests;
  }
  // Next also gives false when reading fails, so a record cut short by an error must be told from
  // one that ended.
  if (source.error()) {
    *why = FormatSysString(SYS_TEXT("Can't read \"%s\" (%s)\n"), path.c_str(), ErrorCodeText(source.error()).c_str());
    return false;
  }
  if (!headed) return refuse("is not a record: it is empty");
  // Built once the pool is whole; a power of two at least twice the entries keeps probes short.
  size_t slots = 2;
  while (slots < 2 * entries_.size()) slots *= 2;
  // 3 entries give 8 slots (2, 4, 8, the first not below 6). At least half stay empty, so a probe
  // meets an empty slot and ends.
  index_.assign(slots, {0, 0});
  std::vector<bool> twice;
  for (size_t k = 0; k < entries_.size(); ++k) {
    if (Index(k)) continue;
    // Made at the first repeated name; while it is empty there is nothing to compact.
    if (twice.empty()) twice.assign(entries_.size(), false);
    twice[k] = true;
  }
  if (twice.empty()) return true;
  // A name twice: the later entry goes (the walk finds that file once).
  size_t kept = 0;
  for (size_t k = 0; k < entries_.size(); ++k) {
    if (twice[k]) continue;
    entries_[kept] = entries_[k];
    // Digests are found by entry number and must move along with their entry. Names and keys are
    // found by the offsets inside the entry, so those pools stay as they are. When kept equals k
    // the source is the target, which memmove allows.
    std::memmove(&digests_[kept * digest_bytes_], &digests_[k * digest_bytes_], digest_bytes_);
    ++kept;
  }
  entries_.resize(kept);
  digests_.resize(kept * digest_bytes_);
  // The slots hold entry numbers from before the compaction, so the index is built afresh; with
  // the repeats gone each entry finds a place.
  index_.assign(index_.size(), {0, 0});
  for (size_t k = 0; k < entries_.size(); ++k) Index(k);
  return true;
}

bool TRecord::Index(size_t k) {
  const size_t h = std::hash<std::string_view>()(key(k));
  const size_t mask = index_.size() - 1;
  // Linear probing, wrapped by the mask: with 8 slots, hash 15 starts at slot 7 and goes on to
  // slot 0.
  for (size_t at = h & mask;; at = (at + 1) & mask) {
    auto& slot = index_[at];
    if (slot.second == 0) {
      slot = {h, static_cast<uint32_t>(k + 1)};
      return true;
    }
    // The stored hash is compared first, which spares most reads of the key pool; equal hashes
    // still need equal keys.
    if (slot.first == h && key(slot.second - 1) == key(k)) return false;
  }
}

long TRecord::Find(std::string_view key) const {
  // Without a loaded index the mask below would wrap to the largest value and the probe would read
  // outside the vector.
  if (index_.empty()) return -1;
  const size_t h = std::hash<std::string_view>()(key);
  const size_t mask = index_.size() - 1;
  for (size_t at = h & mask;; at = (at + 1) & mask) {
    const auto& slot = index_[at];
    // Index would have put the key in this slot at the latest, and slots are not emptied one by
    // one, so the search can stop here.
    if (slot.second == 0) return -1;
    if (slot.first == h && this->key(slot.second - 1) == key) return static_cast<long>(slot.second - 1);
  }
}

int StateOf(const FileJob& job, EntryState* state) {
  if (job.state.known) {
    *state = job.state;
    return 0;
  }
  return StatFile(job.path.c_str(), state);
}

namespace {
// The digests' bytes of a record's line from a hasher's results, the k-th at k × kMaxDigestSize.
std::string DigestBytes(const std::vector<HashType>& algorithms, const uint8_t* results) {
  std::string digests;
  for (size_t k = 0; k < algorithms.size(); ++k)
    digests.append(reinterpret_cast<const char*>(results + k * kMaxDigestSize),
                   static_cast<size_t>(DigestSize(algorithms[k])));
  return digests;
}
}  // namespace

// Both outputs are reset first and filled on success alone, so after a failure they are empty and
// 0. The shown path is taken back on either outcome, as it points into the job.
bool DigestFileForRecord(TFileHasher& hasher, const FileJob& job, const std::vector<HashType>& algorithms,
                         std::string* digests, uint64_t* size, SysString* failure_line) {
  digests->clear();
  *size = 0;
  hasher.set_shown_path(job.shown_prefix.get(), job.shown_base);
  // Every digest of the record from one read of the file.
  std::vector<uint8_t> out(algorithms.size() * kMaxDigestSize);
  int open_error = 0;
  // The hasher's count runs on from file to file; the difference is what this file gave.
  const uint64_t before = hasher.bytes();
  const bool ok = hasher.SelectAlgorithms(algorithms.data(), algorithms.size()) &&
                  hasher.DigestFile(job.path.c_str(), job.display_offset, out.data(), &open_error, failure_line);
  if (ok) {
    *size = hasher.bytes() - before;
    *digests = DigestBytes(algorithms, out.data());
  }
  hasher.set_shown_path(nullptr, 0);
  return ok;
}

// True means the file is over on return, and the caller must then finish it. If the algorithms
// cannot be selected, done still gets a result, a default one with no digests, and over is not
// called. The callback keeps algorithms by reference, so the vector must outlive the file's
// flight.
bool BeginDigestForRecord(TFileHasher& hasher, const FileJob& job, const std::vector<HashType>& algorithms,
                          SysString* failure_line, RecordDigestDone done, std::function<void()> over) {
  if (!hasher.SelectAlgorithms(algorithms.data(), algorithms.size())) {
    done(TFileHasher::FileResult(), std::string());
    return true;
  }
  hasher.set_shown_path(job.shown_prefix.get(), job.shown_base);
  const bool at_once = hasher.BeginDigest(
      job.path.c_str(), job.display_offset, failure_line,
      [&algorithms, done = std::move(done)](const TFileHasher::FileResult& r) {
        done(r, r.ok ? DigestBytes(algorithms, r.digest) : std::string());
      },
      std::move(over));
  hasher.set_shown_path(nullptr, 0);
  return at_once;
}

SysString RecordHeaderText(const std::vector<HashType>& algorithms, bool recursive,
                           const std::vector<SysString>& roots) {
  RecordHeader header;
  header.algorithms = algorithms;
  header.recursive = recursive;
  // Each root is a copy, so changing its separators leaves the caller's paths alone.
  for (SysString root : roots) {
    for (SysChar& c : root)
      if (c == kPathSep) c = '/';
    header.roots.push_back(SysToUtf8(std::move(root)));
  }
  return Utf8ToSys(FormatRecordHeader(header)) + SYS_TEXT("\n");
}

namespace {
// What a record's file needs before it is read: its state. False when its outcome is complete
// without a read (standard input, a file that cannot be asked about, the record itself).
bool RecordWantsRead(const TSelfFile& self, const FileJob& job, EntryState* state, FileOutcome* outcome) {
  if (job.standard_input) {
    outcome->side_lines.push_back(SYS_TEXT("\"-\" is standard input: a record holds the files of a tree\n"));
    return false;
  }
  if (const int e = StateOf(job, state)) {
    outcome->side_lines.push_back(
        FormatSysString(SYS_TEXT("Can't open \"%s\" (%s)\n"), ListedName(job).c_str(), ErrorCodeText(e).c_str()));
    return false;
  }
  // Needs the state filled in above, which may carry the identity that Is compares.
  if (self.Is(job.path.c_str(), state)) {
    outcome->ok = true;  // the record never lists itself
    return false;
  }
  return true;
}

// The size is the bytes actually read, while the time comes from the state taken before the read.
void AddRecordLine(const FileJob& job, const EntryState& state, const std::vector<HashType>& algorithms,
                   uint64_t size, const std::string& digests, FileOutcome* outcome) {
  outcome->lines.push_back(FormatRecordLine(size, state.mtime_ns, algorithms, digests, ListedName(job)) +
                           SYS_TEXT("\n"));
}

// Shared because the callbacks holding it are copied as std::function; the output file is looked
// up once, not for each file.
std::shared_ptr<TSelfFile> RecordOutput() {
  auto self = std::make_shared<TSelfFile>();
  self->SetToOutput();
  return self;
}
}  // namespace

FileHashFn RecordLinesWith(const Hashers& hashers, const std::vector<HashType>& algorithms) {
  return [&hashers, &algorithms, self = RecordOutput()](int worker, const FileJob& job, FileOutcome* outcome) {
    EntryState state;
    if (!RecordWantsRead(*self, job, &state, outcome)) return;
    TFileHasher& h = *hashers[static_cast<size_t>(worker)];
    // The hasher writes straight into this outcome, so it is detached once the file is done and
    // keeps no pointer to an outcome that may be gone.
    h.set_output(&outcome->lines, &outcome->side_lines);
    std::string digests;
    uint64_t size = 0;
    outcome->ok = DigestFileForRecord(h, job, algorithms, &digests, &size, nullptr);
    h.set_output(nullptr);
    outcome->ended_by = h.SetUpFailure();
    if (outcome->ok) AddRecordLine(job, state, algorithms, size, digests, outcome);
  };
}

FileFlightFn RecordFlightWith(const Hashers& hashers, const std::vector<HashType>& algorithms) {
  return [&hashers, &algorithms, self = RecordOutput()](int worker, std::shared_ptr<const FileJob> job,
                                                        std::shared_ptr<FileOutcome> outcome, TOrderedRun::Done done) {
    EntryState state;
    // True when nothing is left in flight, either because the file needs no read or because the
    // hasher finished it at once.
    bool over = !RecordWantsRead(*self, *job, &state, outcome.get());
    if (!over) {
      TFileHasher& h = *hashers[static_cast<size_t>(worker)];
      h.set_output(&outcome->lines, &outcome->side_lines);
      // The callback holds the job and outcome by shared pointer and the state by value, since it
      // may run after this function has returned and its locals are gone.
      over = BeginDigestForRecord(
          h, *job, algorithms, nullptr,
          [&algorithms, job, outcome, state](const TFileHasher::FileResult& r, const std::string& digests) {
            outcome->ok = r.ok;
            outcome->ended_by = r.set_up_failure;
            if (r.ok) AddRecordLine(*job, state, algorithms, r.bytes, digests, outcome.get());
          },
          done);
      h.set_output(nullptr);
    }
    // Last: once the run knows, the hasher may be another thread's to set up.
    job.reset();
    outcome.reset();
    // A file still in flight reports through the copy of done given as over, so calling it here is
    // for finished files alone.
    if (over) done();
  };
}
