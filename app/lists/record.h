// Tree records: a record read into memory with its names in the form they compare in, the record
// form's line for each file of a walk, and the platform primitives under them (a file's size and
// time, the file a record must leave out, a record written whole or not at all).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/format/record_line.h"
#include "app/read/file_hasher.h"
#include "app/walk/walk.h"
#include "support/text.h"

// Platform primitives ------------------------------------------------------------------------

// The state of the file at path (a full path), links followed; 0 or the system's code. Windows'
// times (100 ns since 1601) are taken to nanoseconds since 1970, so records read on either system.
int StatFile(const SysChar* path, EntryState* state);

// A name as the file system compares it: upper case on Windows, whose names compare without case
// (an ordinal mapping, the same in every locale); as it is elsewhere.
SysString FoldedName(SysString name);

// The line end of a record the tool writes itself: the one its output has in a disk file there.
extern const char kRecordLineEnd[];

// The one file a record must leave out of itself: the standard output it is written to, or the
// record an audit reads. Compared by identity where the system gives one, else by full path.
class TSelfFile {
 public:
  // Standard output, when it is a file on disk; otherwise nothing is left out.
  void SetToOutput();
  // The file at a full path (long-path form on Windows, as the walk builds its paths).
  void SetToPath(const SysChar* full_path);
  // Whether the file at the walk's full path, with its state when known, is that file.
  bool Is(const SysChar* full_path, const EntryState* state) const;

 private:
  SysString path_;  // folded; empty: none by path
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  bool id_known_ = false;
};

// A record replaced whole or not at all: written to a new file in the record's folder, flushed to
// the device and renamed over the record, its mode kept. A writer let go before Commit removes its
// file, so that a run that fails or ends early leaves the old record as it was.
class TRecordWriter {
 public:
  TRecordWriter();
  ~TRecordWriter();
  TRecordWriter(const TRecordWriter&) = delete;
  TRecordWriter& operator=(const TRecordWriter&) = delete;
  // Each gives 0 or the system's code.
  int Open(const SysChar* record);
  int Write(const std::string& bytes);
  int Commit();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Portable ------------------------------------------------------------------------------------

// The form in which a name compares with others: its parts split at '/' (and on Windows at '\'),
// empty and "." parts dropped, a leading '/' kept, folded as the file system compares; UTF-8.
// "./photos//a.jpg" and "photos/a.jpg" are the same name, and on Windows so is "PHOTOS\A.JPG".
std::string NameKey(const SysString& name);

// A record read whole: its header and entries in record order, each with its name, size, time and
// digests (the raw bytes of the header's algorithms in turn). Entries are kept in pools, so that a
// record of 200,000 files takes a few tens of MiB. Once loaded it is only read, from any thread.
class TRecord {
 public:
  // Reads the record at path; false with the line that says why, naming the record as given. An
  // entry whose name compares as an earlier one's is dropped: the walk finds that file once.
  bool Load(const SysString& path, SysString* why);

  const RecordHeader& header() const { return header_; }
  size_t size() const { return entries_.size(); }
  // Bytes of an entry's digests: the sizes of the header's algorithms summed.
  size_t digest_bytes() const { return digest_bytes_; }
  std::string_view name(size_t k) const { return View(names_, entries_[k].name_at, entries_[k].name_len); }
  std::string_view key(size_t k) const { return View(keys_, entries_[k].key_at, entries_[k].key_len); }
  std::string_view digests(size_t k) const { return View(digests_, k * digest_bytes_, digest_bytes_); }
  uint64_t file_size(size_t k) const { return entries_[k].size; }
  int64_t mtime_ns(size_t k) const { return entries_[k].mtime_ns; }
  // The entry whose name compares as key, or -1.
  long Find(std::string_view key) const;

 private:
  struct Entry {
    uint64_t size;
    int64_t mtime_ns;
    size_t name_at, key_at;
    uint32_t name_len, key_len;
  };
  static std::string_view View(const std::string& pool, size_t at, size_t n) {
    return std::string_view(pool.data() + at, n);
  }

  RecordHeader header_;
  size_t digest_bytes_ = 0;
  // Puts entry k in the index; false when an entry of its key is there already.
  bool Index(size_t k);

  std::vector<Entry> entries_;
  std::string names_, keys_, digests_;
  // Open addressing over the keys, twice as many slots as entries: a slot holds its key's hash and
  // the entry's number plus one (0: empty). A lookup touches a slot and the key it names.
  std::vector<std::pair<size_t, uint32_t>> index_;
};

// The state of a job's file: the listing's, where the walk was asked for it, else asked now.
int StateOf(const FileJob& job, EntryState* state);

// Hashes the job's file with each of algorithms, in turn into *digests (their raw bytes, one after
// another), with *size the bytes read: the one place records and audits take a file's digests. The
// hasher names the file as the list forms do; a failure's line goes to failure_line when given,
// else out as the hasher's lines go.
bool DigestFileForRecord(TFileHasher& hasher, const FileJob& job, const std::vector<HashType>& algorithms,
                         std::string* digests, uint64_t* size, SysString* failure_line);

// DigestFileForRecord among the hasher's other files in flight (TFileHasher::BeginDigest): done
// gets the file's result and its digests' bytes (the size read is the result's bytes); over, and
// the value, as BeginDigest's. The job and what failure_line points at stay the caller's until the
// file is over.
using RecordDigestDone = std::function<void(const TFileHasher::FileResult& result, std::string digests)>;
bool BeginDigestForRecord(TFileHasher& hasher, const FileJob& job, const std::vector<HashType>& algorithms,
                          SysString* failure_line, RecordDigestDone done, std::function<void()> over);

// The record form's header for standard output: the run's algorithms, its walk options and its
// paths as given, '/' between their parts.
SysString RecordHeaderText(const std::vector<HashType>& algorithms, bool recursive,
                           const std::vector<SysString>& roots);

// The record form's hashing of each file of a walk: its line, or its failure's; the file the
// record is written to is left out. The run's algorithms are the caller's, kept meanwhile.
FileHashFn RecordLinesWith(const Hashers& hashers, const std::vector<HashType>& algorithms);
// RecordLinesWith for files kept in flight.
FileFlightFn RecordFlightWith(const Hashers& hashers, const std::vector<HashType>& algorithms);
