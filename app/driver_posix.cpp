// Driver primitives on Linux: lexical full paths, stat, a monotonic clock, standard error.
#include <errno.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/driver.h"
#include "support/tick.h"

void ErrWrite(const SysChar* text) {
  size_t left = std::char_traits<char>::length(text);
  while (left > 0) {
    const ssize_t n = write(2, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

int ResolveFullPath(const SysChar* arg, SysChar* out, int cap, int* file_part, int* error) {
  // The code of the last call that failed on this path (the directory check's stat): a path
  // that names no file reports it, as Windows reports its last error there.
  const int earlier_error = errno;
  if (!*arg) {
    *error = ENOENT;
    return 0;
  }
  // No call takes a path text this long (PATH_MAX is far below it), so it names nothing the system
  // would open; refused before it is copied around, since a list may hand over a huge line.
  if (std::char_traits<char>::length(arg) >= static_cast<size_t>(cap)) {
    *error = ENAMETOOLONG;
    return 0;
  }
  std::string whole;
  if (arg[0] != '/') {
    std::vector<char> cwd(4096);
    while (!getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE) {
        *error = errno;
        return 0;
      }
      cwd.resize(cwd.size() * 2);
    }
    whole = cwd.data();
    whole += '/';
  }
  whole += arg;
  // Fold "." and ".." by the text alone: a link in the path is kept, not resolved.
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= whole.size()) {
    size_t end = whole.find('/', pos);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string result;
  for (const std::string& p : parts) result += "/" + p;
  // A trailing separator names a directory: it has no file part, as on Windows.
  const bool trailing = whole.back() == '/' && !parts.empty();
  if (result.empty() || trailing) result += '/';
  if (result.size() + 1 > static_cast<size_t>(cap)) {
    *error = ENAMETOOLONG;
    return 0;
  }
  result.copy(out, result.size());
  out[result.size()] = 0;
  if (file_part) *file_part = trailing || parts.empty() ? -1 : static_cast<int>(result.rfind('/') + 1);
  if (file_part && *file_part < 0) *error = earlier_error;
  return static_cast<int>(result.size());
}

bool IsDirectoryPath(const SysChar* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t NowMs() { return GetTick64(); }

const SysChar* Utf8ToSysTemp(const char* text) { return text; }  // the platform's text is UTF-8

bool StartedWithOwnConsole() { return false; }  // a terminal is always someone else's here

void WaitForKey() {}

SysString Utf8ToSys(std::string text) { return text; }  // taken over, never copied

bool IsMissingError(int error) { return error == ENOENT || error == ENOTDIR; }

int ProcessorsAvailable() {
  // The affinity mask, not the machine's count: a process held to some processors (taskset, a
  // container's CPU set) gains nothing from more threads than it may run at once.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
