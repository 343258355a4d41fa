// Windows failure lines keep their codes bare: they are looked up by number.
#include <gtest/gtest.h>

#include "support/error_text.h"

namespace {

TEST(ErrorCodeText, IsTheBareNumber) {
  EXPECT_EQ(ErrorCodeText(2), L"2");
  EXPECT_EQ(ErrorCodeText(32), L"32");
}

}  // namespace
