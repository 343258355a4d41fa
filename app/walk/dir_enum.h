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

struct DirEntry {
  const SysChar* name;  // valid until the next call
  bool is_dir;          // a directory, or a link to one (followed)
};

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
  int error_ = 0;
};

#ifdef _WIN32
// When set, each entry name the system gives passes through here before the walk sees it, so
// that tests can present names that no file system under test can hold (Wine stores no name that
// ends in half a surrogate pair).
extern std::function<void(wchar_t* name)> dir_entry_name_for_test;
#endif

// Linux enumerates a directory and matches its names itself: * any run of characters, ? one.
bool MatchPattern(const char* pattern, const char* name);
