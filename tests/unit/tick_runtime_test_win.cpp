// The runtime's own use of GetTickCount64: it reaches GetTick64, never kernel32's import.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace {

using TickFn = ULONGLONG(WINAPI*)();

TEST(RuntimeTick, GetTickCount64IsNotBoundFromKernel32) {
  // Called as declared, GetTickCount64 goes through the same import pointer as the runtime's
  // thread library; bound from kernel32, it would hold kernel32's own function.
  const TickFn imported = &GetTickCount64;
  const FARPROC kernel32 = GetProcAddress(GetModuleHandleW(L"kernel32"), "GetTickCount64");
  ASSERT_NE(kernel32, nullptr) << "this system has GetTickCount64";
  EXPECT_NE(reinterpret_cast<void*>(imported), reinterpret_cast<void*>(kernel32));
  const ULONGLONG before = reinterpret_cast<TickFn>(reinterpret_cast<void (*)()>(kernel32))();
  const ULONGLONG tick = imported();
  EXPECT_LE(before, tick);
}

TEST(RuntimeTick, TimedWaitsOfTheThreadLibraryStillEnd) {
  // The thread library measures what is left of a timed wait with that tick: a wrong tick would
  // end the wait early or never.
  std::mutex mutex;
  std::condition_variable never_signalled;
  std::unique_lock<std::mutex> hold(mutex);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(never_signalled.wait_for(hold, std::chrono::milliseconds(40), [] { return false; }));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 40);
}

}  // namespace
