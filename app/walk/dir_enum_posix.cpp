// Directory enumeration on Linux: readdir filtered by the pattern's * and ?, which the tool
// matches itself so that a quoted pattern works without a shell; a name without them (or one
// taken literally) is looked up directly.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "app/walk/dir_enum.h"

struct TDirEnum::Impl {
  DIR* dir = nullptr;
  std::string pattern;
  std::string single;       // a pattern without wildcards names one entry, looked up directly
  bool single_pending = false;
  bool single_is_dir = false;
  EntryState single_state;
  bool want_state = false;
  dirent* pending = nullptr;  // the first match, found by Open
  bool pending_is_dir = false;
  EntryState pending_state;
  DirId id;

  // Whether the entry is hashed or walked at all, and as what: links are followed, and only
  // directories and regular files take part (a dangling link is left to fail at open). A file's
  // state is taken when asked for, from the status call made anyway where there is one.
  bool Classify(const dirent* e, bool* is_dir, EntryState* state) const {
    *state = EntryState();
    if (e->d_type == DT_DIR) return *is_dir = true;
    if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
    if (e->d_type == DT_REG && !want_state) return !(*is_dir = false);
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, 0) != 0) return !(*is_dir = false);
    *is_dir = S_ISDIR(st.st_mode);
    if (S_ISREG(st.st_mode)) TakeState(st, state);
    return *is_dir || S_ISREG(st.st_mode);
  }
  dirent* NextMatch(bool* is_dir, EntryState* state) {
    while (dirent* e = readdir(dir))
      if (MatchPattern(pattern.c_str(), e->d_name) && Classify(e, is_dir, state)) return e;
    return nullptr;
  }
  static void TakeState(const struct stat& st, EntryState* state) {
    state->size = static_cast<uint64_t>(st.st_size);
    state->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    state->device = static_cast<uint64_t>(st.st_dev);
    state->inode = static_cast<uint64_t>(st.st_ino);
    state->known = state->id_known = true;
  }
};

TDirEnum::TDirEnum() : impl_(new Impl) {}
TDirEnum::~TDirEnum() { Close(); }

namespace {

// The reason a listing failed, unless it is that nothing is there to list.
int ListingError(int e) { return e == ENOENT || e == ENOTDIR ? 0 : e; }

}  // namespace

bool TDirEnum::OpenSystem(SysChar* path, int dirlen, bool literal) {
  Impl& m = *impl_;
  m.want_state = want_state_;
  m.pattern = path + dirlen;
  const char saved = path[dirlen];
  path[dirlen] = 0;
  m.dir = opendir(path);
  path[dirlen] = saved;
  if (!m.dir) {
    error_ = ListingError(errno);
    return false;
  }
  struct stat st;
  if (fstat(dirfd(m.dir), &st) == 0) m.id = DirId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  if (literal || m.pattern.find_first_of("*?") == std::string::npos) {
    if (fstatat(dirfd(m.dir), m.pattern.c_str(), &st, 0) != 0) {
      error_ = ListingError(errno);
      CloseSystem();
      return false;
    }
    if (!(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
      CloseSystem();
      return false;
    }
    m.single = m.pattern;
    m.single_is_dir = S_ISDIR(st.st_mode);
    if (S_ISREG(st.st_mode) && m.want_state) Impl::TakeState(st, &m.single_state);
    m.single_pending = true;
    return true;
  }
  m.pending = m.NextMatch(&m.pending_is_dir, &m.pending_state);
  if (!m.pending) {
    CloseSystem();
    return false;
  }
  return true;
}

bool TDirEnum::NextSystem(DirEntry* entry) {
  Impl& m = *impl_;
  if (!m.dir) return false;
  if (m.single_pending) {
    m.single_pending = false;
    *entry = DirEntry{m.single.c_str(), m.single_is_dir, m.single_state};
    return true;
  }
  if (!m.single.empty()) return false;
  bool is_dir = false;
  EntryState state;
  dirent* e = m.pending ? m.pending : m.NextMatch(&is_dir, &state);
  if (m.pending) {
    is_dir = m.pending_is_dir;
    state = m.pending_state;
  }
  m.pending = nullptr;
  if (!e) return false;
  *entry = DirEntry{e->d_name, is_dir, state};
  return true;
}

void TDirEnum::CloseSystem() {
  if (impl_->dir) closedir(impl_->dir);
  *impl_ = Impl();
}

DirId TDirEnum::id() const { return impl_->id; }

void TDirEnum::LookUp(const SysChar* name) {
  if (fake_open_ || !impl_->dir) return;
  struct stat st;
  (void)fstatat(dirfd(impl_->dir), name, &st, 0);
}
