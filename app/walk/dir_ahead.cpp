// The listing thread: started once a listing of the walk has had to wait for the device and most
// of the walk's files are read from it too, it walks the same tree depth-first, subdirectories in the order their listing gives them, looks
// every file up, and keeps at most kAhead listings ahead of the walk's count; a new root starts it
// over.
#include "app/walk/dir_ahead.h"

#include <string>
#include <system_error>
#include <vector>

#include "app/walk/dir_enum.h"
#include "support/path.h"

namespace {

bool IsDotOrDotDot(const SysChar* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// One directory of the thread's walk: its path with its final separator, its subdirectories
// and the next of them to list.
struct Level {
  SysString dir;
  DirId id;
  std::vector<SysString> subdirs;
  size_t next = 0;
};

}  // namespace

TDirAhead::~TDirAhead() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  abandon_ = true;
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TDirAhead::Begin(const SysChar* path, int dirlen, bool recursive) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    path_ = path;
    dirlen_ = dirlen;
    recursive_ = recursive;
    ++root_;
    walked_ = listed_ = 0;
  }
  cv_.notify_all();
}

void TDirAhead::End() {
  std::lock_guard<std::mutex> lock(mu_);
  path_.clear();
}

uint64_t TDirAhead::listed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return listed_;
}

bool TDirAhead::waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return thread_waits_;
}

void TDirAhead::Walked(std::chrono::steady_clock::duration took) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++walked_;
    wake = thread_waits_;
  }
  if (wake) cv_.notify_all();
  if (!slow_ && took >= kSlowListing) StartOnce(cold_, true);
}

void TDirAhead::StartOnce(bool cold, bool slow) {
  cold_ = cold;
  slow_ = slow;
  // Listings a test makes up never wait for a device.
  if (started_ || !cold_ || !slow_ || dir_listing_for_test) return;
  started_ = true;
  if (thread_.joinable()) thread_.join();  // one that left, within a few entries of a listing
  {
    std::lock_guard<std::mutex> lock(mu_);
    leave_ = false;
  }
  abandon_ = false;
  try {
    thread_ = std::thread(&TDirAhead::Run, this);
  } catch (const std::system_error&) {
    // No thread to be had: the walk lists as it always did.
  }
}

void TDirAhead::Leave() {
  cold_ = false;
  if (!started_) return;
  started_ = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    leave_ = true;
  }
  abandon_ = true;
  cv_.notify_all();
}

void TDirAhead::Run() {
  uint64_t done = 0;
  for (;;) {
    uint64_t root = 0;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return quit_ || leave_ || (root_ != done && !path_.empty()); });
      if (quit_ || leave_) return;
      root = root_;
    }
    ListTree(root);  // over, or its root changed, or the run ends
    done = root;
  }
}

bool TDirAhead::WaitForWalk(uint64_t root) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!quit_ && !leave_ && root_ == root && !path_.empty() && listed_ >= walked_ + kAhead) {
    thread_waits_ = true;
    cv_.wait(lock);
    thread_waits_ = false;
  }
  return !quit_ && !leave_ && root_ == root && !path_.empty();
}

void TDirAhead::ListTree(uint64_t root) {
  SysString path;
  int dirlen = 0;
  bool recursive = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (root_ != root || path_.empty()) return;
    path = path_;
    dirlen = dirlen_;
    recursive = recursive_;
  }
  // Reads one listing whole (its blocks are what the walk will want), keeping its subdirectories.
  const auto list = [this, root, recursive](SysString* pattern, int len, Level* level) {
    if (!WaitForWalk(root)) return false;
    TDirEnum listing;
    const bool open = listing.Open(&(*pattern)[0], len);
    // A listing the walk is past (it has opened the one after it) is read for its subdirectories
    // alone: a thread started late, or again, catches up without looking up what was read.
    bool behind = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      behind = listed_ + 1 < walked_;
      ++listed_;
    }
    if (!open) return true;
    level->id = listing.id();
    DirEntry e;
    // Each file is looked up too, so that the walk's open of it finds it in the caches and goes
    // through at once instead of waiting for the device on a thread of the system's. A thread
    // told to leave stops within a few entries, however long the listing.
    for (uint32_t n = 0; listing.Next(&e); ++n)
      if (n % 64 == 63 && abandon_.load(std::memory_order_relaxed)) {
        return false;
      } else if (!e.is_dir) {
        if (!behind) listing.LookUp(e.name);
      } else if (recursive && !IsDotOrDotDot(e.name)) {
        level->subdirs.emplace_back(e.name);
      }
    return true;
  };
  std::vector<Level> stack(1);
  stack[0].dir = path.substr(0, static_cast<size_t>(dirlen));
  if (!list(&path, dirlen, &stack[0])) return;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next >= top.subdirs.size()) {
      stack.pop_back();
      continue;
    }
    Level child;
    child.dir = top.dir + top.subdirs[top.next++] + kPathSep;
    // What the walk cannot open, it does not list either.
    if (static_cast<long long>(child.dir.size()) + 2 > kSystemPathMax) continue;
    SysString pattern = child.dir + SYS_TEXT("*");
    if (!list(&pattern, static_cast<int>(child.dir.size()), &child)) return;
    // A link back to a directory above it is walked once, by the walk and here alike.
    bool again = false;
    for (const Level& l : stack) again = again || l.id == child.id;
    if (!again) stack.push_back(std::move(child));
  }
}
