// Linux paths need no prefix to pass the traditional length limit.
#include "support/path.h"

int MakeLongPath(const SysChar* src, SysChar* dst) {
  if (dst != src) CopyPath(dst, src);
  return 0;
}
