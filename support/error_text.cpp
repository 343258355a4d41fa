// Failure codes as the lines show them: the number, then the platform's words if it has any.
#include "support/error_text.h"

SysString CodeWithWords(int code, const SysChar* words) {
  if (!words || !*words) return FormatSysString(SYS_TEXT("%d"), code);
  return FormatSysString(SYS_TEXT("%d: %s"), code, words);
}

SysString ErrorCodeText(int code) {
  SysChar buf[256];
  return CodeWithWords(code, SystemErrorWords(code, buf, 256));
}
