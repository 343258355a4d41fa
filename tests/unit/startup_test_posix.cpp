// Start-up on Linux: closed standard descriptors are held, so nothing opened later takes their place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/startup_posix.h"

namespace {

// Each case closes descriptors of its own process, so it runs in a child process.
TEST(HoldClosedStandardDescriptors, NothingOpenedLaterLandsOnAClosedOne) {
  struct Row {
    const char* name;
    bool close_input;
  };
  const Row rows[] = {{"output closed", false}, {"input and output closed", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EXIT(
        {
          if (r.close_input) close(STDIN_FILENO);
          close(STDOUT_FILENO);
          HoldClosedStandardDescriptors();
          const int opened = open("/dev/null", O_RDONLY);  // stands for a file or ring of the tool
          if (opened <= STDERR_FILENO) std::_Exit(3);
          // Output still goes nowhere but is seen to fail.
          if (write(STDOUT_FILENO, "x", 1) != -1 || errno != EBADF) std::_Exit(4);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
