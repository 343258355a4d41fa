// The enumeration's portable face: the system's listing, or one a test made up; name matching.
#include "app/walk/dir_enum.h"

std::function<bool(const SysChar* dir, const SysChar* pattern, std::vector<FakeDirEntry>* entries)>
    dir_listing_for_test;

bool TDirEnum::Open(SysChar* path, int dirlen, bool literal) {
  Close();
  error_ = 0;
  if (!dir_listing_for_test) return OpenSystem(path, dirlen, literal);
  const SysChar saved = path[dirlen];
  path[dirlen] = 0;
  const std::basic_string<SysChar> dir(path);
  path[dirlen] = saved;
  fake_open_ = dir_listing_for_test(dir.c_str(), path + dirlen, &fake_);
  if (!fake_open_) fake_.clear();
  return fake_open_;
}

bool TDirEnum::Next(DirEntry* entry) {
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

int64_t WindowsTicksToUnixNs(int64_t ticks) {
  constexpr int64_t kEpochTicks = 116444736000000000LL;  // 100 ns steps from 1601 to 1970
  const int64_t since = ticks - kEpochTicks;
  return since < INT64_MIN / 100 ? INT64_MIN : since > INT64_MAX / 100 ? INT64_MAX : since * 100;
}

namespace {

// Length of the UTF-8 character starting at s (1 for a stray byte, so nothing is skipped twice).
size_t CharLen(const char* s) {
  const unsigned char c = static_cast<unsigned char>(*s);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

bool MatchPattern(const char* pattern, const char* name) {
  // Iterative matcher with one backtrack point: the most recent star.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?') {
      ++pattern;
      name += CharLen(name);
    } else if (*pattern && *pattern == *name) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      resume += CharLen(resume);
      name = resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}
