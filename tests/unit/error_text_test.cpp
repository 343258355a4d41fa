// How failure lines show a system code: the number, then the words where the platform gives any.
#include <gtest/gtest.h>

#include "support/error_text.h"

namespace {

TEST(CodeWithWords, TheNumberThenTheWordsWhenThereAreAny) {
  EXPECT_EQ(CodeWithWords(2, SYS_TEXT("No such file or directory")), SYS_TEXT("2: No such file or directory"));
  EXPECT_EQ(CodeWithWords(13, nullptr), SYS_TEXT("13"));
  EXPECT_EQ(CodeWithWords(-1, SYS_TEXT("")), SYS_TEXT("-1"));
}

}  // namespace
