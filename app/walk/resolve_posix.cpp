// Path resolution on Linux: full paths with ".." as the kernel takes it, the directory check and
// what counts as missing.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/walk/resolve.h"

namespace {

// The physical parent of the directory at path, as the kernel takes ".." after it; false when
// the kernel would not get through: path is no directory, or one the tool may not search.
bool PhysicalParent(const std::string& path, std::vector<std::string>* parts) {
  struct stat st;
  const std::string dir = path.empty() ? "/" : path;
  if (stat((dir + "/..").c_str(), &st) != 0) return false;
  char* real = realpath(dir.c_str(), nullptr);
  if (!real) return false;
  parts->clear();
  for (const char* p = real; *p;) {
    const char* end = std::strchr(p, '/');
    if (!end) end = p + std::strlen(p);
    if (end > p) parts->emplace_back(p, end);
    p = *end ? end + 1 : end;
  }
  free(real);
  if (!parts->empty()) parts->pop_back();
  return true;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += "/" + p;
  return s;
}

}  // namespace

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
  // "." is folded by the text, and links are kept. ".." is taken as the kernel takes it: after
  // the links before it, so it leaves the directory a link leads to. When what comes before it
  // is no directory, the rest stays as it is, for the system to refuse when the path is opened.
  std::vector<std::string> parts;
  std::string unfolded;
  size_t pos = 0;
  while (pos <= whole.size()) {
    size_t end = whole.find('/', pos);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(pos, end - pos);
    if (part == ".." && !PhysicalParent(Joined(parts), &parts)) {
      unfolded = whole.substr(pos);
      break;
    }
    if (part != ".." && !part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  std::string result = Joined(parts);
  if (!unfolded.empty()) result += "/" + unfolded;
  // A trailing separator names a directory: it has no file part, as on Windows.
  const bool trailing = whole.back() == '/' && (!parts.empty() || !unfolded.empty());
  if (result.empty() || (trailing && unfolded.empty())) result += '/';
  if (result.size() + 1 > static_cast<size_t>(cap)) {
    *error = ENAMETOOLONG;
    return 0;
  }
  result.copy(out, result.size());
  out[result.size()] = 0;
  if (file_part) *file_part = trailing || result == "/" ? -1 : static_cast<int>(result.rfind('/') + 1);
  if (file_part && *file_part < 0) *error = earlier_error;
  return static_cast<int>(result.size());
}

bool IsDirectoryPath(const SysChar* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A file that is not there; a path through a file (ENOTDIR) names one that cannot be read.
bool IsMissingError(int error) { return error == ENOENT; }
