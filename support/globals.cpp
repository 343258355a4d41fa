// Definitions of the process-wide values, and the build time taken from the compiler's clock.
#include "support/globals.h"

bool stop_on_error = true;
bool recursive = false;
bool verbose = false;
bool run_failed = false;
char SelfDigestText[33] = "00";

namespace {

// __DATE__ is "Mmm dd yyyy" (day padded with a space) and __TIME__ "hh:mm:ss", both local time.
constexpr int MonthNumber(const char* d) {
  const char* names = "JanFebMarAprMayJunJulAugSepOctNovDec";
  for (int m = 0; m < 12; ++m)
    if (names[3 * m] == d[0] && names[3 * m + 1] == d[1] && names[3 * m + 2] == d[2]) return m + 1;
  return 0;
}
constexpr int kMonth = MonthNumber(__DATE__);

}  // namespace

const char BuildDateTime[20] = {
    __DATE__[7], __DATE__[8], __DATE__[9], __DATE__[10], '/',
    static_cast<char>('0' + kMonth / 10), static_cast<char>('0' + kMonth % 10), '/',
    __DATE__[4] == ' ' ? '0' : __DATE__[4], __DATE__[5], ' ',
    __TIME__[0], __TIME__[1], ':', __TIME__[3], __TIME__[4], ':', __TIME__[6], __TIME__[7], '\0'};
