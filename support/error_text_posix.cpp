// The C library's words for an error number, by the thread-safe lookup.
#include <string.h>

#include "support/error_text.h"

namespace {

// strerror_r comes in two forms, told apart by what it returns: the GNU one gives the text (in
// buf or a constant of its own), the POSIX one fills buf and gives 0 or an error number.
[[maybe_unused]] const char* Words(char* returned, char*) { return returned; }
[[maybe_unused]] const char* Words(int failed, char* buf) { return failed ? nullptr : buf; }

}  // namespace

const SysChar* SystemErrorWords(int code, SysChar* buf, int n) {
  if (n < 1) return nullptr;
  buf[0] = 0;
  return Words(strerror_r(code, buf, static_cast<size_t>(n)), buf);
}
