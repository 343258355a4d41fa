// The progress line on Linux: names are bytes, and those that form no UTF-8 character are shown
// as '?', one a byte.
#include <gtest/gtest.h>

#include <string>

#include "app/progress/progress.h"

namespace {

TEST(Progress, FitNameShowsBytesThatFormNoCharacterAsQuestionMarks) {
  // A stray continuation byte, a cut sequence, an overlong form, an encoded surrogate.
  EXPECT_EQ(FitName("a\x80" "b\xe5\xa4" "c\xc0\xaf" "d\xed\xa0\x80z", 40), std::string("a?b??c??d???z"));
}

}  // namespace
