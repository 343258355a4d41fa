// Linux failure lines carry the C library's words, which a user has no other way to look up.
#include <gtest/gtest.h>

#include <string.h>

#include <thread>

#include "support/error_text.h"

namespace {

TEST(ErrorCodeText, GivesTheNumberAndTheSystemsWords) {
  // The unit tests run in the C locale: the words are the library's English ones.
  EXPECT_EQ(ErrorCodeText(2), "2: No such file or directory");
  EXPECT_EQ(ErrorCodeText(13), "13: Permission denied");
  EXPECT_EQ(ErrorCodeText(21), "21: Is a directory");
  // An unknown code still names its number, and the library says it does not know it.
  EXPECT_EQ(ErrorCodeText(100000).rfind("100000: ", 0), 0u);
}

TEST(ErrorCodeText, IsTheSameOnEveryThread) {
  // Worker threads report their files' failures: the lookup keeps no text that threads share.
  std::string seen[4];
  std::thread threads[4];
  for (int k = 0; k < 4; ++k)
    threads[k] = std::thread([&seen, k] {
      for (int n = 0; n < 1000; ++n) seen[k] = ErrorCodeText(k % 2 ? 2 : 13);
    });
  for (auto& t : threads) t.join();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(seen[k], ErrorCodeText(k % 2 ? 2 : 13));
}

}  // namespace
