// Platform primitive of the walk: enumerate the entries of one directory that match a pattern.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/text.h"

// Identifies a directory on its volume, so that a walk can tell when a link leads back up.
struct DirId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool known = false;
  bool operator==(const DirId& o) const { return known && o.known && volume == o.volume && index == o.index; }
};

// What a listing tells of a file without opening it, where asked (set_want_state): its size and
// modification time (nanoseconds since 1970-01-01 UTC), links followed, and on Linux its identity.
struct EntryState {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool known = false;     // false where the system's listing does not tell it, or it was not asked
  bool id_known = false;  // device and inode hold the file's identity
};

struct DirEntry {
  const SysChar* name;  // valid until the next call
  bool is_dir;          // a directory, or a link to one (followed)
  EntryState state = {};
};

// Windows' file times (100 ns steps since 1601) as nanoseconds since 1970, the nearest end of
// what 64 bits hold (1677 to 2262) for a time outside.
int64_t WindowsTicksToUnixNs(int64_t ticks);

// An entry of a listing that a test makes up.
struct FakeDirEntry {
  std::basic_string<SysChar> name;
  bool is_dir;
};

// When set, every listing comes from here instead of the file system: given the directory (with
// its final separator) and the pattern, it fills the entries in the order to be returned and says
// whether the listing could be started. Lets tests walk paths no file system here can hold.
extern std::function<bool(const SysChar* dir, const SysChar* pattern, std::vector<FakeDirEntry>* entries)>
    dir_listing_for_test;

// One open enumeration; closed on every way out.
class TDirEnum {
 public:
  TDirEnum();
  ~TDirEnum();
  TDirEnum(const TDirEnum&) = delete;
  TDirEnum& operator=(const TDirEnum&) = delete;

  // Starts enumerating pattern, the buffer holding the directory (dirlen units, its separator
  // included) and the pattern after it; the buffer is left as it was. With literal the part after
  // the directory is one name, its wildcard characters included. False when the directory cannot
  // be listed or nothing matches; error() then says why.
  bool Open(SysChar* pattern, int dirlen, bool literal = false);
  // After a failed Open: the system's code when the directory could not be listed for a reason
  // other than its absence (or a file in its place); 0 for those and for nothing matching, and
  // always 0 where the system's enumeration tells no reason apart.
  int error() const { return error_; }
  // The next matching entry ("." and ".." included, as the system gives them); false at the end.
  bool Next(DirEntry* entry);
  void Close();
  // The listed directory's identity, where the system gives one.
  DirId id() const;
  // Asks each file's state (EntryState) of the listings opened from now on: free on Windows, one
  // status call relative to the open directory on Linux.
  void set_want_state(bool on) { want_state_ = on; }
  // Looks the entry of the open listing up as opening it would (Linux: its name and its status
  // into the system's caches), so that a later open of it waits for no device. For a listing
  // read ahead of a walk; nothing where the system has no use for it.
  void LookUp(const SysChar* name);

  struct Impl;

 private:
  // The system's enumeration, in the platform's unit.
  bool OpenSystem(SysChar* pattern, int dirlen, bool literal);
  bool NextSystem(DirEntry* entry);
  void CloseSystem();

  std::unique_ptr<Impl> impl_;
  std::vector<FakeDirEntry> fake_;  // a made-up listing, when tests ask for one
  size_t fake_next_ = 0;
  bool fake_open_ = false;
  bool want_state_ = false;
  int error_ = 0;
};

#ifdef _WIN32
// When set, each entry name the system gives passes through here before the walk sees it, so
// that tests can present names that no file system under test can hold (Wine stores no name that
// ends in half a surrogate pair).
extern std::function<void(wchar_t* name)> dir_entry_name_for_test;
#endif

// Wildcard matching of UTF-8 names: * any run of characters, ? one. Linux enumerates a directory
// and matches its names with it; an audit places record names under a pattern with it.
bool MatchPattern(const char* pattern, const char* name);
