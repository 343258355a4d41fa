// TDirAhead: lists the directories a walk will list next, and looks up their files, on a
// thread of its own and in the walk's own order, a few listings ahead of it, so that their blocks
// come from the device while the files before them are read, and the opens of their files find
// them in the caches. It only reads: the walk still lists every directory itself, from the cache
// by then, and decides everything.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "support/text.h"

class TDirAhead {
 public:
  TDirAhead() = default;
  ~TDirAhead();
  TDirAhead(const TDirAhead&) = delete;
  TDirAhead& operator=(const TDirAhead&) = delete;

  // A walk starts at the listing of path: the directory's dirlen units (its separator included),
  // then the pattern; with recursive it goes on into the subdirectories.
  void Begin(const SysChar* path, int dirlen, bool recursive);
  // The walk opened its next listing, which took that long.
  void Walked(std::chrono::steady_clock::duration took);
  // The walk's files are read from the device, most of them (cold), or from the cache again
  // (warm). Once they are cold and a listing has had to wait for the device too, the thread
  // starts and stays ahead of the walk; once they are warm it leaves, since a second thread makes
  // every call on a descriptor cost the walk more (a walk whose files the cache holds never has
  // it, however slow a listing was).
  void Files(bool cold, bool warm) {
    if (cold && !cold_) StartOnce(true, slow_);
    if (warm && cold_) Leave();
  }
  // The walk of that root is over.
  void End();

  // Listings the thread may be ahead of the walk.
  static constexpr uint64_t kAhead = 8;
  // A listing opened in less than this came from the cache.
  static constexpr std::chrono::microseconds kSlowListing{300};

  // Listings the thread has read since the last Begin, and whether it waits for the walk to come
  // nearer (for tests).
  uint64_t listed() const;
  bool waiting() const;

 private:
  // Notes what was seen, and starts the thread once both a slow listing and cold files were.
  void StartOnce(bool cold, bool slow);
  // Tells the thread to leave, which it does after the listing at hand.
  void Leave();
  void Run();
  // Lists the tree from its root, depth-first as the walk does, while the walk's root is the
  // same and the run goes on.
  void ListTree(uint64_t root);
  // Waits until the walk is near enough, or its root changed; false when it did, or the run ends.
  bool WaitForWalk(uint64_t root);

  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  SysString path_;        // the root's listing: directory and pattern
  int dirlen_ = 0;
  bool recursive_ = false;
  uint64_t root_ = 0;     // counts the roots begun; 0 while none is walked
  uint64_t walked_ = 0;   // listings the walk has opened since the root began
  uint64_t listed_ = 0;   // listings the thread has read since then
  bool thread_waits_ = false;
  bool quit_ = false;
  bool leave_ = false;  // the thread is to end, the run goes on
  std::atomic<bool> abandon_{false};  // leave_ or quit_, seen within a long listing too
  // The walk's own (its thread's alone): what it has seen, and whether the thread was asked for.
  bool cold_ = false;
  bool slow_ = false;
  bool started_ = false;
};
