// Read primitives on Linux: O_DIRECT reads through io_uring, with plain positioned reads where
// io_uring cannot be set up, and cached reads where a file system refuses O_DIRECT. Blocks that
// the page cache already holds are copied from it instead of being read from the device again.
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>

#include "app/read/read_io.h"

namespace {

// What the ring knows of one request; lives in the slot's request header.
struct Completion {
  int32_t result;  // bytes or -errno, valid once complete
  uint8_t complete;
};
static_assert(sizeof(Completion) <= sizeof(ReadRequest), "completion record does not fit");

Completion* Rec(TReadSlot& slot) { return reinterpret_cast<Completion*>(slot.ov.bytes); }

// File systems whose files the kernel writes as they are read: their sizes are 0 (proc, debugfs,
// tracefs, securityfs, selinuxfs, cgroup, binfmt_misc) or one page (sysfs, configfs) whatever
// they hold, so a file there is read to its end. File systems that keep real sizes (tmpfs,
// pstore, efivarfs, FUSE) are not among them: a change of size there is a change of the file.
bool ContentMadeOnRead(int fd) {
  constexpr unsigned long kConfigfsMagic = 0x62656570;  // not in the kernel's public headers
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case kConfigfsMagic:
    case BINFMTFS_MAGIC:
      return true;
    default:
      return false;
  }
}

#ifndef __NR_cachestat
#define __NR_cachestat 451  // the same on every architecture; older system headers lack it
#endif

// The kernel's cachestat records (Linux 6.5).
struct CacheStatRange {
  uint64_t off;
  uint64_t len;
};
struct CacheStat {
  uint64_t nr_cache, nr_dirty, nr_writeback, nr_evicted, nr_recently_evicted;
};

enum : uint8_t { kCachedNone = 0, kCachedSome = 1, kCachedAll = 2 };

uint8_t Part(uint64_t cached, uint64_t pages) {
  return cached == 0 ? kCachedNone : cached >= pages ? kCachedAll : kCachedSome;
}

// How to ask which pages of a file the cache holds.
struct Residency {
  bool* no_cachestat;     // the engine's: cachestat is missing (kernels before 6.5)
  bool mincore_truthful;  // the file is the caller's own, or the caller is root
};

// Whether the page cache holds none, some or all of the pages of [offset, end). Asking costs no
// device read (a read with RWF_NOWAIT would: on a miss it starts read-ahead before it gives up).
// cachestat tells only the file's owner and those who may write it; where it is missing, the
// file is mapped and mincore asked, which tells the same people the truth and everyone else that
// every page is cached, so it is asked only where it tells the truth. Where neither answers, the
// answer is none, and the file is read around the cache as always.
uint8_t CachedPart(int fd, uint64_t offset, uint64_t end, const Residency& how) {
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  if (end <= offset) return kCachedNone;
  const uint64_t first = offset / page, last = (end + page - 1) / page;
  if (!*how.no_cachestat) {
    CacheStatRange range{first * page, (last - first) * page};
    CacheStat st{};
    if (syscall(__NR_cachestat, fd, &range, &st, 0) == 0) return Part(st.nr_cache, last - first);
    if (errno != ENOSYS) return kCachedNone;
    *how.no_cachestat = true;
  }
  if (!how.mincore_truthful) return kCachedNone;
  const size_t len = static_cast<size_t>((last - first) * page);
  void* map = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(first * page));
  if (map == MAP_FAILED) return kCachedNone;
  uint64_t cached = 0, asked = 0;
  unsigned char vec[4096];
  for (uint64_t at = 0; at < last - first; at += sizeof vec) {
    const uint64_t n = last - first - at < sizeof vec ? last - first - at : sizeof vec;
    if (mincore(static_cast<uint8_t*>(map) + at * page, static_cast<size_t>(n * page), vec) != 0) break;
    for (uint64_t k = 0; k < n; ++k) cached += vec[k] & 1;
    asked += n;
    if (cached && cached < asked) break;  // some, whatever the rest holds
  }
  munmap(map, len);
  if (asked < last - first) return cached ? kCachedSome : kCachedNone;  // stopped early
  return Part(cached, asked);
}

}  // namespace

TReadSlot::TReadSlot() { std::memset(&ov, 0, sizeof ov); }
TReadSlot::~TReadSlot() = default;
TReadSlot::TReadSlot(TReadSlot&& other) noexcept = default;
TReadSlot& TReadSlot::operator=(TReadSlot&& other) noexcept = default;

// Each slot's next read is issued as soon as its block is digested: the device never waits for
// the digest of a batch's last block. The pool is reserved by the first file that needs it.
const RingShape kPlatformRingShape = RingShape::kSliding;
const bool kPlatformLazyPool = true;

struct TReadEngine::Impl {
  io_uring ring;
  uint32_t depth = 1;
  bool want_async = false;
  bool tried = false;  // the ring was asked for: it is set up on the first read that needs it
  bool async = false;
  unsigned unsubmitted = 0;
  unsigned in_flight = 0;    // queued or submitted, not yet reaped
  bool no_cachestat = false;  // the system has no way to tell what it caches
  uid_t euid = 0;
  // The file system of the last file opened: a walk asks its type once, not once a file.
  dev_t fs_dev = 0;
  bool fs_known = false;
  bool fs_made_up = false;

  bool Ring() {
    if (!tried) {
      tried = true;
      async = want_async && io_uring_queue_init(depth, &ring, 0) == 0;
    }
    return async;
  }

  bool MadeUp(int fd, dev_t dev) {
    if (!fs_known || fs_dev != dev) {
      fs_made_up = ContentMadeOnRead(fd);
      fs_dev = dev;
      fs_known = true;
    }
    return fs_made_up;
  }
};

TReadEngine::TReadEngine(uint32_t depth, Mode mode) : impl_(new Impl) {
  impl_->depth = depth ? depth : 1;
  impl_->want_async = mode == Mode::kAsync;
  impl_->euid = geteuid();
}

TReadEngine::~TReadEngine() {
  if (impl_->async) io_uring_queue_exit(&impl_->ring);
}

// Asynchronous until the system has refused the ring.
TReadEngine::Mode TReadEngine::mode() const {
  return impl_->want_async && (!impl_->tried || impl_->async) ? Mode::kAsync : Mode::kSync;
}

namespace {
// Files read through the cache from this size on are read with the kernel's sequential read-ahead.
constexpr uint64_t kSequentialFrom = uint64_t{1} << 20;
}  // namespace

int TReadFile::Open(const SysChar* path, bool use_cache) {
  Close();
  // Non-blocking, so that a FIFO or device swapped in for a file cannot stall the open. Plain
  // reads of a regular file do not heed it; reads through io_uring would, and those are made
  // only once the flags have been set anew (below).
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  return Adopt(fd, use_cache);
}

int TReadFile::Adopt(intptr_t handle, bool use_cache) {
  Close();
  TReadEngine::Impl& e = *engine_.impl();
  const int fd = static_cast<int>(handle);
  struct stat st;
  const int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;  // files only
  if (err) {
    ::close(fd);
    return err;
  }
  handle_ = fd;
  direct_ = bypassing_ = false;
  cached_ = kCachedNone;
  depth_ = 1;
  size_ = static_cast<uint64_t>(st.st_size);
  // Made-up content comes through the cache, and the non-blocking mode stays: a file that would
  // wait for data to appear (a kernel log, a trace pipe) ends in a read error instead of stalling.
  size_known_ = !e.MadeUp(fd, st.st_dev);
  if (!size_known_ || size_ == 0) return 0;
  if (use_cache) {
    // Read one block after another, which the kernel's read-ahead keeps ahead of.
    if (size_ >= kSequentialFrom) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return 0;
  }
  if (engine_.no_cachestat_for_test) e.no_cachestat = true;
  mincore_truthful_ = e.euid == 0 || st.st_uid == e.euid;
  // Bypassing the cache keeps a large run from evicting the user's working set, but pages that
  // are cached already evict nothing when read, and copying them is far quicker than the
  // device. A file held whole is read through the cache.
  cached_ = CachedPart(fd, 0, size_, Residency{&e.no_cachestat, mincore_truthful_});
  if (cached_ == kCachedAll) return 0;
  // The rest bypasses the cache, unless the file system refuses to (tmpfs and some others): then
  // it is read through the cache.
  if (engine_.refuse_direct_for_test || fcntl(fd, F_SETFL, O_DIRECT) != 0) return 0;
  direct_ = bypassing_ = true;
  // A partly cached file switches between the two: read-ahead around a cached block would
  // fetch the uncached ones into the cache, only for them to be read again from the device.
  if (cached_ == kCachedSome) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  return 0;
}

int TReadFile::GetSize(uint64_t* size) {
  if (handle_ == -1) return EBADF;
  *size = size_;  // taken by the open's own fstat, just before
  return 0;
}

IssueResult TReadFile::FromCache(uint64_t offset, uint32_t request) {
  TReadEngine::Impl& e = *engine_.impl();
  const int fd = static_cast<int>(handle_);
  bool cached = false;
  if (cached_ == kCachedSome) {
    const uint64_t end = offset + request < size_ ? offset + request : size_;
    cached = CachedPart(fd, offset, end, Residency{&e.no_cachestat, mincore_truthful_}) == kCachedAll;
  }
  // The kernel takes a read's mode from its descriptor when the read is submitted, so the mode
  // may change only while no read is submitted: a cached block waits for those. Reads queued
  // before it still go around the cache, as the mode is switched back before they are handed
  // over (Wait).
  if (cached == bypassing_) {
    if (e.in_flight != e.unsubmitted) return IssueResult::kLater;
    if (fcntl(fd, F_SETFL, cached ? 0 : O_DIRECT) == 0) bypassing_ = !cached;
  }
  return IssueResult::kDone;
}

IssueResult TReadFile::Issue(TReadSlot& slot, uint64_t offset, uint32_t request, uint32_t* n, int* err) {
  TReadEngine::Impl& e = *engine_.impl();
  const int fd = static_cast<int>(handle_);
  if (direct_ && FromCache(offset, request) == IssueResult::kLater) return IssueResult::kLater;
  // Made-up content is read in place: the kernel writes it as it is asked for. Blocks read
  // through the cache are only a copy away, or the kernel's read-ahead is fetching them. A read
  // waited for as soon as it is issued gains nothing from being queued.
  if (!bypassing_ || depth_ <= 1 || !e.Ring()) {
    // Read the whole request unless the file ends first.
    uint32_t got = 0;
    while (got < request) {
      const ssize_t r = pread(fd, slot.buf + got, request - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        *err = errno;
        return IssueResult::kFailed;
      }
      if (r == 0) break;
      got += static_cast<uint32_t>(r);
      // At the size taken at open the read is over, as one uncached request would be, without
      // asking again only to be told so.
      if (size_known_ && offset + got >= size_) break;
    }
    *n = got;
    return IssueResult::kDone;
  }
  io_uring_sqe* sqe = io_uring_get_sqe(&e.ring);
  if (!sqe) {
    *err = EBUSY;
    return IssueResult::kFailed;
  }
  io_uring_prep_read(sqe, fd, slot.buf, request, offset);
  io_uring_sqe_set_data(sqe, &slot);
  Rec(slot)->complete = 0;
  ++e.unsubmitted;  // handed to the kernel together, at the next wait
  ++e.in_flight;
  return IssueResult::kPending;
}

bool TReadFile::Wait(TReadSlot& slot, uint32_t* done, int* err) {
  TReadEngine::Impl& e = *engine_.impl();
  if (!e.async) {  // every synchronous read completed at issue
    *done = slot.done;
    return true;
  }
  if (e.unsubmitted) {
    // Queued reads were meant to bypass the cache, whatever the last block was read through.
    if (direct_ && !bypassing_ && fcntl(static_cast<int>(handle_), F_SETFL, O_DIRECT) == 0) bypassing_ = true;
    const int r = io_uring_submit(&e.ring);
    if (r < 0) {
      *err = -r;
      *done = 0;
      return false;
    }
    e.unsubmitted = 0;
  }
  // Completions arrive in any order; each is recorded in its slot until that slot is asked for.
  while (!Rec(slot)->complete) {
    io_uring_cqe* cqe = nullptr;
    const int r = io_uring_wait_cqe(&e.ring, &cqe);
    if (r == -EINTR) continue;
    if (r < 0) {
      *err = -r;
      *done = 0;
      return false;
    }
    TReadSlot* owner = static_cast<TReadSlot*>(io_uring_cqe_get_data(cqe));
    Rec(*owner)->result = cqe->res;
    Rec(*owner)->complete = 1;
    io_uring_cqe_seen(&e.ring, cqe);
    --e.in_flight;
  }
  const int32_t res = Rec(slot)->result;
  if (res < 0) {
    *err = -res;
    *done = 0;
    return false;
  }
  *done = static_cast<uint32_t>(res);
  return true;
}

uint64_t TReadFile::Depth(uint64_t ovl) {
  // Only reads around the cache are queued, and only where io_uring can be had.
  depth_ = bypassing_ && ovl > 1 && engine_.impl()->Ring() ? ovl : 1;
  return depth_;
}

void TReadFile::Cancel() {
  // Nothing to abandon: queued reads are submitted and reaped by the waits that follow.
}

void TReadFile::Close() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
}
