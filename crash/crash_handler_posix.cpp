// Crash handler set-up on Linux: local times, $TMPDIR, the kernel release as version fields, the
// executable through /proc/self/exe, and the fatal-signal handlers.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "crash/crash_handler.h"
#include "crash/crash_platform.h"
#include "crash/signal_handler_posix.h"

namespace {

TLogTime FromTm(const struct tm& t) {
  TLogTime r;
  r.year = t.tm_year + 1900;
  r.month = t.tm_mon + 1;
  r.day = t.tm_mday;
  r.hour = t.tm_hour;
  r.minute = t.tm_min;
  r.second = t.tm_sec;
  return r;
}

TLogTime LocalTimeOf(time_t when) {
  struct tm t;
  if (!localtime_r(&when, &t)) return TLogTime{};
  return FromTm(t);
}

char* DupText(const char* s) {
  const size_t n = std::strlen(s);
  char* copy = new char[n + 1];
  std::memcpy(copy, s, n + 1);
  return copy;
}

// Leading decimal number of s; s moves past it and one following '.'.
uint32_t ReadNumber(const char*& s) {
  uint32_t n = 0;
  while (*s >= '0' && *s <= '9') n = n * 10 + static_cast<uint32_t>(*s++ - '0');
  if (*s == '.') ++s;
  return n;
}

}  // namespace

namespace crash_platform {

const uint32_t kDefaultDumpType = 0;  // no minidump here: core files are the system's business
const SysChar kSeparator = '/';

TLogTime LocalNow() { return LocalTimeOf(time(nullptr)); }

void InstallInvalidParameterHandler() {}

char* ToUtf8Dup(const SysChar* text) { return DupText(text); }

SysChar* TempDirDup() {
  // Only an absolute $TMPDIR is taken: a relative one would depend on where a crash happens.
  const char* dir = std::getenv("TMPDIR");
  return DupText(dir && dir[0] == '/' ? dir : "/tmp");
}

void ReportFilesChanged() {}

void OsVersionFields(uint32_t (&f)[6]) {
  // The kernel release's first three numbers ("6.1.0-18-amd64": 6, 1, 0); the rest stays 0.
  struct utsname u;
  if (uname(&u) != 0) return;
  const char* s = u.release;
  f[0] = ReadNumber(s);
  f[1] = ReadNumber(s);
  f[2] = ReadNumber(s);
}

uint64_t ModuleBase() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModuleBase), &info)) return 0;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

void InstallHandler() { InstallSignalHandlers(); }

bool OpenView(const SysChar* path, TFileView* v) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  void* data = MAP_FAILED;
  // An empty file cannot be mapped, as on Windows.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return false;
  }
  v->data = static_cast<const uint8_t*>(data);
  v->size = static_cast<size_t>(st.st_size);
  v->time = LocalTimeOf(st.st_mtime);
  v->file = fd;
  return true;
}

void CloseView(TFileView* v) {
  munmap(const_cast<uint8_t*>(v->data), v->size);
  close(static_cast<int>(v->file));
  *v = TFileView{};
}

}  // namespace crash_platform

const SysChar* OwnExePath() {
  // A function-local static is initialised once even when two threads make the first call.
  static const char* const path = [] {
    char buf[4097];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    buf[n > 0 ? n : 0] = 0;
    return static_cast<const char*>(DupText(buf));
  }();
  return path;
}

bool IsOwnExeSigned() { return false; }
