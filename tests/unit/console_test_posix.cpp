// Console output on POSIX systems: exactly the UTF-8 bytes reach whatever descriptor 1 is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/console.h"

namespace {

// Points descriptor 1 at fd for its lifetime, then restores the original.
class StdoutTo {
 public:
  explicit StdoutTo(int fd) : saved_(dup(STDOUT_FILENO)) {
    // Text still buffered in stdio belongs to the old target, so it is flushed before descriptor 1
    // moves; otherwise a later flush would mix it into the bytes under test.
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
  }
  ~StdoutTo() {
    // This also closes the copy of fd on descriptor 1. For a pipe that copy counts as an open
    // write end, and the reader sees no end of file while it exists.
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int saved_;
};

// Owns one descriptor; -1 stands for none. reset() may be called early and again by the
// destructor, and copying is barred so that no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads until end of file or an error. On a pipe it returns only after the last write end is
// closed.
std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

void PrintSample() {
  ConsolePrintf("h\u00e9llo %s \u20ac%d\n", "w\u00f6rld \U0001F600", 42);
  ConsolePrintf("crlf\r\nend\n");
}
// The literal is split before "42" because a hex escape takes as many hex digits as follow it:
// "\xAC42" would be one escape.
const char kSample[] =
    "h\xC3\xA9llo w\xC3\xB6rld \xF0\x9F\x98\x80 \xE2\x82\xAC" "42\ncrlf\r\nend\n";

TEST(ConsolePrintf, FileGetsTheUtf8BytesUnchanged) {
  char path[] = "/tmp/vorsum-console-XXXXXX";
  Fd file(mkstemp(path));
  ASSERT_GE(file.get(), 0);
  // The name goes at once, but the file lives on until its descriptor is closed, so nothing is
  // left behind if a check fails.
  unlink(path);
  {
    StdoutTo redirect(file.get());
    PrintSample();
    EXPECT_TRUE(IsOutputRedirected(true));
    EXPECT_TRUE(IsOutputRedirected(false));
  }
  // The duplicated descriptor shares its file offset with this one, so the writes left it at the
  // end.
  lseek(file.get(), 0, SEEK_SET);
  EXPECT_EQ(ReadAll(file.get()), kSample);
}

TEST(ConsolePrintf, PipeGetsLongTextsWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Fd read_end(fds[0]), write_end(fds[1]);
  std::string received;
  // The reader must already run while the long line is written: with nobody draining the pipe, the
  // write would block once it is full.
  std::thread reader([&] { received = ReadAll(read_end.get()); });
  const std::string long_line(300000, 'x');  // several times what a pipe holds
  {
    StdoutTo redirect(write_end.get());
    PrintSample();
    ConsolePrintf("%s\n", long_line.c_str());
    EXPECT_FALSE(IsOutputRedirected(true));
    EXPECT_TRUE(IsOutputRedirected(false));
  }
  // The redirection has ended by now, so this closes the last write end. Only then does ReadAll
  // return and the join finish, after which received may be read.
  write_end.reset();
  reader.join();
  EXPECT_EQ(received, std::string(kSample) + long_line + "\n");
}

// The failure mark is process-wide, so each case runs in a child process of its own.
TEST(ConsolePrintf, FailedWritesAreRemembered) {
  struct Row {
    const char* name;
    int open_flags;
    int exit_code;
  };
  const Row rows[] = {
      {"writable", O_WRONLY, 0},
      {"read-only", O_RDONLY, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EXIT(
        {
          const int fd = open("/dev/null", r.open_flags);
          dup2(fd, STDOUT_FILENO);
          ConsolePrintf("line\n");
          std::_Exit(OutputWriteFailed() ? 3 : 0);
        },
        ::testing::ExitedWithCode(r.exit_code), "");
  }
}

}  // namespace
