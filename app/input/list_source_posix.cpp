// List files on Linux: open(2) or descriptor 0, read(2) in chunks.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include "app/input/list_source.h"
#include "support/startup_posix.h"

ListFile::~ListFile() {
  if (own_) close(static_cast<int>(handle_));
}

bool ListFile::Open(const SysChar* path, int* error) {
  if (path[0] == '-' && path[1] == 0) {
    // Closed at the start, it only holds the descriptor's place: nothing was given to read.
    if (StandardInputWasClosed()) {
      *error = EBADF;
      return false;
    }
    handle_ = 0;  // standard input stays the process's
  } else {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = errno;
      return false;
    }
    handle_ = fd;
    own_ = true;
  }
  struct stat st;
  may_wait_ = fstat(static_cast<int>(handle_), &st) != 0 || !S_ISREG(st.st_mode);
  return true;
}

bool ListFile::Read(char* to, size_t n, size_t* got, int* error) {
  for (;;) {
    const ssize_t r = read(static_cast<int>(handle_), to, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *error = errno;
      return false;
    }
    *got = static_cast<size_t>(r);
    return true;
  }
}

bool ListFile::WouldWait() const {
  pollfd p{static_cast<int>(handle_), POLLIN, 0};
  return poll(&p, 1, 0) == 0;  // a file is always ready; a failure is left to the read
}
