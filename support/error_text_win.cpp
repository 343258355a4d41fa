// Windows shows its codes bare: they are looked up by number, and the lines keep their form.
#include "support/error_text.h"

const SysChar* SystemErrorWords(int, SysChar*, int) { return nullptr; }
