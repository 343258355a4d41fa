// Tree records on Linux: stat for a file's state and identity, names compared as they are, and a
// record replaced through mkostemp, fsync and rename.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/lists/record.h"

const char kRecordLineEnd[] = "\n";

namespace {

void TakeState(const struct stat& st, EntryState* state) {
  state->size = static_cast<uint64_t>(st.st_size);
  state->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  state->device = static_cast<uint64_t>(st.st_dev);
  state->inode = static_cast<uint64_t>(st.st_ino);
  state->known = state->id_known = true;
}

}  // namespace

int StatFile(const SysChar* path, EntryState* state) {
  struct stat st;
  if (stat(path, &st) != 0) return errno;
  TakeState(st, state);
  return 0;
}

SysString FoldedName(SysString name) { return name; }

void TSelfFile::SetToOutput() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return;
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  id_known_ = true;
}

void TSelfFile::SetToPath(const SysChar* full_path) {
  path_ = full_path;
  EntryState state;
  if (StatFile(full_path, &state) != 0) return;
  device_ = state.device;
  inode_ = state.inode;
  id_known_ = true;
}

struct TRecordWriter::Impl {
  std::string target, temp;
  int fd = -1;
  bool committed = false;
  struct stat old {};
  bool had_old = false;

  ~Impl() {
    if (fd >= 0) close(fd);
    if (!temp.empty() && !committed) unlink(temp.c_str());
  }
};

TRecordWriter::TRecordWriter() : impl_(new Impl) {}
TRecordWriter::~TRecordWriter() = default;

int TRecordWriter::Open(const SysChar* record) {
  Impl& m = *impl_;
  m.target = record;
  m.had_old = stat(record, &m.old) == 0;
  // Beside the record, so that the rename stays on its file system; hidden, as work in progress.
  const size_t slash = m.target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : m.target.substr(0, slash + 1);
  std::string pattern = dir + "." + m.target.substr(dir.size()) + ".XXXXXX";
  m.fd = mkostemp(&pattern[0], O_CLOEXEC);
  if (m.fd < 0) return errno;
  m.temp = pattern;
  return 0;
}

int TRecordWriter::Write(const std::string& bytes) {
  Impl& m = *impl_;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(m.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int TRecordWriter::Commit() {
  Impl& m = *impl_;
  if (m.had_old) {
    if (fchmod(m.fd, m.old.st_mode & 07777) != 0) return errno;
    // Kept where the system lets this user keep them; a file of another owner stays the writer's.
    if (fchown(m.fd, m.old.st_uid, m.old.st_gid) != 0) (void)0;
  }
  if (fsync(m.fd) != 0) return errno;
  const int fd = m.fd;
  m.fd = -1;
  if (close(fd) != 0) return errno;
  if (rename(m.temp.c_str(), m.target.c_str()) != 0) return errno;
  m.committed = true;
  // The new name itself is on the device once its folder is.
  const size_t slash = m.target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : m.target.substr(0, slash);
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)fsync(dfd);
    close(dfd);
  }
  return 0;
}
