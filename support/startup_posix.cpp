// Linux start-up: the process lock as a mutex, closed standard descriptors held, a closed pipe
// made a failed write, and the locale taken from the environment.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "support/startup.h"
#include "support/startup_platform.h"
#include "support/startup_posix.h"

struct TSupportLock {
  pthread_mutex_t mutex;
};

namespace {

TSupportLock support_lock;
bool input_was_closed = false;

}  // namespace

TSupportLock* SupportLock() { return &support_lock; }
void EnterSupportLock(TSupportLock* lock) { pthread_mutex_lock(&lock->mutex); }
void LeaveSupportLock(TSupportLock* lock) { pthread_mutex_unlock(&lock->mutex); }

void HoldClosedStandardDescriptors() {
  // The system gives every open the lowest free descriptor: with standard output closed, the
  // next file or ring the tool opens would become its output. A read-only /dev/null in each gap
  // keeps them taken, so that writes to a closed output fail and are counted as failures.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 0) input_was_closed = true;
    const int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) close(held);  // the gap was filled meanwhile: nothing to hold
  }
}

bool StandardInputWasClosed() { return input_was_closed; }

namespace startup_platform {

void CreateSupportLock() {
  pthread_mutex_init(&support_lock.mutex, nullptr);
  std::atexit([] { pthread_mutex_destroy(&support_lock.mutex); });
}

void SetUpProcess() {
  HoldClosedStandardDescriptors();
  // A reader that went away (a pipe to a program that has ended) makes a write fail with EPIPE
  // instead of ending the process unannounced: it is lost output, said and counted like any
  // other. The tool starts no programs, so nothing inherits the setting.
  signal(SIGPIPE, SIG_IGN);
  // The user's locale for what the tool or a library might take from it: characters and
  // messages. Numbers keep the C form, as on Windows, where the C runtime's locale is never
  // changed: the totals line shows "1.5MiB" whatever the user's language. The other categories
  // (collation, time, money...) are left at C: the tool uses none of them, and loading each is a
  // file to open and map at every start, a fifth of a one-file run.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
}

}  // namespace startup_platform
