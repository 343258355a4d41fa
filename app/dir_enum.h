// Platform primitive of the walk: enumerate the entries of one directory that match a pattern.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "support/text.h"

// Identifies a directory on its volume, so that a walk can tell when a link leads back up.
struct DirId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool known = false;
  bool operator==(const DirId& o) const { return known && o.known && volume == o.volume && index == o.index; }
};

struct DirEntry {
  const SysChar* name;  // valid until the next call
  bool is_dir;          // a directory, or a link to one (followed)
};

// One open enumeration; closed on every way out.
class TDirEnum {
 public:
  TDirEnum();
  ~TDirEnum();
  TDirEnum(const TDirEnum&) = delete;
  TDirEnum& operator=(const TDirEnum&) = delete;

  // Starts enumerating pattern, the buffer holding the directory (dirlen units, its separator
  // included) and the pattern after it; the buffer is left as it was. False when the directory
  // cannot be listed or nothing matches.
  bool Open(SysChar* pattern, int dirlen);
  // The next matching entry ("." and ".." included, as the system gives them); false at the end.
  bool Next(DirEntry* entry);
  void Close();
  // The listed directory's identity, where the system gives one.
  DirId id() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

#ifdef _WIN32
// When set, each entry name the system gives passes through here before the walk sees it, so
// that tests can present names that no file system under test can hold (Wine stores no name that
// ends in half a surrogate pair).
extern std::function<void(wchar_t* name)> dir_entry_name_for_test;
#endif

// Linux enumerates a directory and matches its names itself: * any run of characters, ? one.
bool MatchPattern(const char* pattern, const char* name);
