// Lists read as a stream: a file, or standard input for "-", split into records as it is read,
// so that memory holds about the longest record and one chunk, never the whole list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "support/text.h"

// How a list separates its records: one a line (LF, a CR before it dropped, a leading UTF-8
// byte-order mark skipped), or NUL bytes with every other byte part of a record.
enum class RecordForm { kLines, kNul };

struct ListRecord {
  std::string text;        // without its separator
  uint64_t number = 0;     // counted from 1, every record (blank ones too)
  bool holds_nul = false;  // a line holding a NUL byte: cutting it there would change its sense
};

// The portable part: the bytes of a stream, given in chunks of any size, split into records.
class RecordSplitter {
 public:
  explicit RecordSplitter(RecordForm form) : form_(form) {}

  // Room for up to n more bytes after those not yet handed out; Commit then says how many came.
  char* Room(size_t n);
  void Commit(size_t got);
  // Takes the next whole record. With at_end (the stream has no more bytes) what is left is the
  // last record, separator or not. False when no record is complete.
  bool Next(ListRecord* out, bool at_end);
  // Whether a whole record waits to be taken (one not ended yet does not count).
  bool HasRecord() const;

 private:
  RecordForm form_;
  std::string buf_;      // bytes read: [start_, size) not yet handed out
  size_t start_ = 0;
  size_t scanned_ = 0;   // from start_ up to here no separator was found
  size_t room_at_ = 0;   // where the room given out by Room starts
  uint64_t number_ = 0;
  bool mark_checked_ = false;
};

// The platform's part: a file opened for reading, or standard input (for a list, or hashed as the
// path "-"), read with ordinary reads; a file opened here is closed with the object. Codes are the
// system's own.
class ListFile {
 public:
  ListFile() = default;
  ~ListFile();
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  bool Open(const SysChar* path, int* error);
  // Reads up to n bytes; *got is 0 at the end of the input.
  bool Read(char* to, size_t n, size_t* got, int* error);
  // A read may wait for a writer (a pipe, a terminal), not only for a disk: known once open.
  bool may_wait() const { return may_wait_; }
  // A read now would wait for the input to come (a pipe or terminal with nothing in it yet; never
  // a file, nor anything on Windows).
  bool WouldWait() const;

 private:
  intptr_t handle_ = -1;
  bool own_ = false;
  bool may_wait_ = false;
};

// A list read record by record.
class ListSource {
 public:
  explicit ListSource(RecordForm form) : splitter_(form) {}

  // Opens path ("-": standard input); false with the system's code in error().
  bool Open(const SysChar* path);
  // The next record; false at the end of the list or when it could not be read further, then
  // with the system's code in error() (a record cut short by the failure is not given).
  bool Next(ListRecord* out);
  int error() const { return error_; }
  // The next Next would read, and the list comes from where a read may wait for a writer (typed,
  // piped): a caller holding work back for the next record hands it out first.
  bool NextMayWait() const { return file_.may_wait() && !at_end_ && error_ == 0 && !splitter_.HasRecord(); }
  // Called before a read that would wait for the input, so that what the run holds meanwhile is
  // finished and shown first (a list typed at a terminal gets each file's line as it is typed).
  void set_before_wait(std::function<void()> before_wait) { before_wait_ = std::move(before_wait); }

 private:
  std::function<void()> before_wait_;
  ListFile file_;
  RecordSplitter splitter_;
  bool at_end_ = false;
  int error_ = 0;
};
