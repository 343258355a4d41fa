// Console output on POSIX systems: the UTF-8 text to file descriptor 1 (standard error's to 2),
// written until complete.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "support/console.h"

namespace {

int saved_output = -1;
int saved_error = -1;
std::atomic<int> write_error{0};

// Keeps the first failure's code; a write that went nowhere without an error counts as EIO.
void RecordWriteFailure(int code) {
  int none = 0;
  write_error.compare_exchange_strong(none, code != 0 ? code : EIO);
}

// One write, continued after signals and partial writes until all is out or it fails.
bool WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t w = ::write(fd, data, len);
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = EIO;  // nothing taken and no reason given: it would never finish
    if (w <= 0) return false;
    data += w;
    len -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

void ConsolePrintf(const char* format, ...) {
  if (saved_output == -1) saved_output = STDOUT_FILENO;

  // Measure, then format into one buffer of exactly that size, so the text goes out in one write.
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = VBoundedFormat(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    const std::unique_ptr<char[]> text(new char[static_cast<size_t>(n) + 2]);
    text[0] = 0;
    const int len = VBoundedFormat(text.get(), n + 1, format, again);
    if (console_capture_for_test) {
      va_end(again);
      console_capture_for_test(text.get());
      return;
    }
    // Once output is lost the run is ending: nothing more is attempted.
    if (!OutputWriteFailed()) {
      const StatusPause pause(true, text.get());
      if (!WriteAll(saved_output, text.get(), static_cast<size_t>(len))) RecordWriteFailure(errno);
    }
  }
  va_end(again);
}

void ErrPrint(const char* text) {
  const size_t len = std::strlen(text);
  const StatusPause pause(false, text);
  (void)WriteAll(STDERR_FILENO, text, len);
}

int OutputWriteError() { return write_error; }

bool IsOutputRedirected(bool disk_only) {
  struct stat st;
  if (fstat(saved_output != -1 ? saved_output : STDOUT_FILENO, &st) != 0) return false;
  return S_ISREG(st.st_mode) || (!disk_only && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)));
}

bool InputIsTerminal() {
  const int saved = errno;  // a descriptor that is no tty sets it
  const bool tty = isatty(STDIN_FILENO) != 0;
  errno = saved;
  return tty;
}

// A terminal program always runs in the console of whoever started it.
bool IsOwnConsole() { return false; }

// There is nothing to attach: the standard descriptors already reach the terminal, if any.
bool AttachParentConsole() {
  if (saved_output != -1) return true;
  saved_output = STDOUT_FILENO;
  saved_error = STDERR_FILENO;
  return true;
}

SysHandle SavedOutputHandle() { return saved_output; }
SysHandle SavedErrorHandle() { return saved_error; }
