// The enumeration's portable face: the system's listing, or one a test made up.
#include "app/walk/dir_enum.h"

// Open settles the source of a listing, and Next goes by fake_open_ rather than the hook, so a
// listing begun from one source is read from it to the end.
std::function<bool(const SysChar* dir, const SysChar* pattern, std::vector<FakeDirEntry>* entries)>
    dir_listing_for_test;

bool TDirEnum::Open(SysChar* path, int dirlen, bool literal) {
  Close();
  error_ = 0;
  if (!dir_listing_for_test) return OpenSystem(path, dirlen, literal);
  const SysChar saved = path[dirlen];
  // Cuts the buffer after the directory; the unit overwritten is the pattern's first, so it is put
  // back before path + dirlen is handed on.
  path[dirlen] = 0;
  const std::basic_string<SysChar> dir(path);
  path[dirlen] = saved;
  fake_open_ = dir_listing_for_test(dir.c_str(), path + dirlen, &fake_);
  if (!fake_open_) fake_.clear();
  return fake_open_;
}

bool TDirEnum::Next(DirEntry* entry) {
  // Also taken after a made-up listing failed to start: Close left the system's side with nothing
  // open, so this gives false.
  if (!fake_open_) return NextSystem(entry);
  if (fake_next_ >= fake_.size()) return false;
  const FakeDirEntry& e = fake_[fake_next_++];
  *entry = DirEntry{e.name.c_str(), e.is_dir};
  return true;
}

void TDirEnum::Close() {
  fake_.clear();
  fake_next_ = 0;
  fake_open_ = false;
  CloseSystem();
}
