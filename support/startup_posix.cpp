// Linux start-up: the process lock as a mutex, and the locale taken from the environment.
#include <pthread.h>

#include <clocale>
#include <cstdlib>

#include "support/startup.h"
#include "support/startup_platform.h"

struct TSupportLock {
  pthread_mutex_t mutex;
};

namespace {

TSupportLock support_lock;

}  // namespace

TSupportLock* SupportLock() { return &support_lock; }
void EnterSupportLock(TSupportLock* lock) { pthread_mutex_lock(&lock->mutex); }
void LeaveSupportLock(TSupportLock* lock) { pthread_mutex_unlock(&lock->mutex); }

namespace startup_platform {

void CreateSupportLock() {
  pthread_mutex_init(&support_lock.mutex, nullptr);
  std::atexit([] { pthread_mutex_destroy(&support_lock.mutex); });
}

void SetUpProcess() {
  std::setlocale(LC_ALL, "");
  // Numbers keep the C form, as on Windows, where the C runtime's locale is never changed: the
  // totals line shows "1.5MiB" whatever the user's language.
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace startup_platform
