// The system's code of a failure as failure lines show it: the number, and where the system has
// no other way to read it, its words.
#pragma once

#include "support/text.h"

// The text between the parentheses of a failure line: "2: No such file or directory" on Linux (the
// words in the language of the user's messages locale, English in the C locale), "2" on Windows,
// whose codes are looked up by number. Safe on any thread.
SysString ErrorCodeText(int code);

// The number, then ": " and the words when there are any.
SysString CodeWithWords(int code, const SysChar* words);

// The platform's words for a code into buf (n units), or null where codes are shown bare.
const SysChar* SystemErrorWords(int code, SysChar* buf, int n);
