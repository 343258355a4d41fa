// The status line on a Linux terminal: a carriage return, the text, and the erase-to-end sequence
// every terminal emulator in use understands; the width from the terminal's window size.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/progress/progress.h"

// Terminal emulators draw a combining mark onto the character before it.
const bool kTerminalJoinsMarks = true;

namespace {

constexpr char kEraseLine[] = "\r\x1b[K";

void WriteAll(const char* data, size_t len) {
  while (len > 0) {
    const ssize_t w = ::write(STDERR_FILENO, data, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // a terminal that takes nothing: the line is only a display
    data += w;
    len -= static_cast<size_t>(w);
  }
}

class TtyTerminal : public ProgressTerminal {
 public:
  TtyTerminal(bool output_shares, bool output_pipe) : output_shares_(output_shares), output_pipe_(output_pipe) {}
  void Draw(const char* text) override {
    // One write: the line is never seen half drawn.
    const std::string line = std::string("\r") + text + "\x1b[K";
    WriteAll(line.data(), line.size());
  }
  void Erase() override { WriteAll(kEraseLine, sizeof kEraseLine - 1); }
  bool OutputShares() const override { return output_shares_; }
  bool OutputIsPipe() const override { return output_pipe_; }
  int Width() override {
    struct winsize ws;
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
  }

 private:
  const bool output_shares_;
  const bool output_pipe_;
};

}  // namespace

std::unique_ptr<ProgressTerminal> OpenProgressTerminal() {
  // The asking leaves errno as it was: some failure lines show the code of the last call that
  // failed before them, which a refused terminal query must not become.
  struct Restore {
    int code;
    ~Restore() { errno = code; }
  } restore{errno};
  if (!isatty(STDERR_FILENO)) return nullptr;
  // Standard output reaches the same terminal when it is a terminal of the same device.
  struct stat out, err;
  const bool known = fstat(STDOUT_FILENO, &out) == 0;
  const bool shares = known && isatty(STDOUT_FILENO) && fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
  const bool pipe = known && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode));
  return std::make_unique<TtyTerminal>(shares, pipe);
}
