// The portable part of console output: line-end expansion for text files, a line to either stream.
#include "support/console.h"

std::function<void(const SysChar* text)> console_capture_for_test;

int ExpandLfToCrLf(const char* src, char* dst, int cap) {
  if (!src || !dst || cap <= 0) return 0;
  char* out = dst;
  char* const last = dst + cap - 1;  // stays free for the terminator
  for (int i = 0; i < cap && src[i] && out < last; ++i) {
    const bool bare_lf = src[i] == '\n' && (i == 0 || src[i - 1] != '\r');
    if (bare_lf && out + 1 < last) *out++ = '\r';
    *out++ = src[i];
  }
  *out = 0;
  return static_cast<int>(out - dst);
}

void PrintOn(Channel channel, const SysChar* text) {
  if (channel == Channel::kOut)
    ConsolePrintf(SYS_TEXT("%s"), text);
  else
    ErrPrint(text);
}
