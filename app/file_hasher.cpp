// The read ring: plan, batches of reads waited for in issue order, digest fed in file order.
#include "app/file_hasher.h"

#include "support/console.h"
#include "support/globals.h"

namespace {
constexpr uint32_t kUseCache = 1;
constexpr uint64_t kRequestAlign = 32768;  // every request length is a multiple of this
}  // namespace

ReadPlan PlanReads(uint64_t size, uint32_t io_unit, uint32_t ovl) {
  uint64_t u = io_unit;
  const uint64_t o = ovl;
  uint64_t blocks = (size + u - 1) / u;
  while (blocks * 2 < o && u > 32768) {
    u >>= 1;
    blocks = (size + u - 1) / u;
  }
  return ReadPlan{u, blocks, o < blocks ? o : blocks};
}

int BinToHexW(const uint8_t* bytes, int count, SysChar* out) {
  static const char digits[] = "0123456789abcdef";
  for (int k = 0; k < count; ++k) {
    out[2 * k] = static_cast<SysChar>(digits[bytes[k] >> 4]);
    out[2 * k + 1] = static_cast<SysChar>(digits[bytes[k] & 15]);
  }
  out[2 * count] = 0;
  return 2 * count;
}

SetUpError TFileHasher::SetUp(HashType type, bool use_cache, uint32_t io_unit, uint32_t ovl,
                              TReadEngine::Mode mode) {
  flags_ = use_cache ? kUseCache : 0;
  io_unit_ = io_unit ? io_unit : 1048576;
  ovl_ = ovl ? ovl : 8;
  files_ = bytes_ = 0;
  (void)digest_.Init(type);
  // Every read of the plan must stay a multiple of 32 KiB no larger than io_unit.
  if (io_unit_ < kMinIoUnit || io_unit_ > kMaxIoUnit || io_unit_ % kMinIoUnit ||
      ((io_unit_ / kMinIoUnit) & (io_unit_ / kMinIoUnit - 1)))
    return SetUpError::kBadIoUnit;
  if (ovl_ > kMaxOvl) return SetUpError::kBadOvl;
  const uint64_t pool = uint64_t{io_unit_} * ovl_;
  if (pool > UINT32_MAX) return SetUpError::kPoolTooLarge;
  if (!pool_.AllocBuf(static_cast<uint32_t>(pool))) return SetUpError::kNoPool;
  slots_.resize(ovl_);
  for (uint32_t k = 0; k < ovl_; ++k) slots_[k].buf = pool_.buf() + uint64_t{k} * io_unit_;
  engine_ = std::make_unique<TReadEngine>(ovl_, mode);
  return SetUpError::kNone;
}

bool TFileHasher::HashFile(const SysChar* path, size_t display_offset) {
  (void)digest_.Reset();  // from the initial state even when the previous file failed half-way
  const SysChar* name = path + display_offset;
  TReadFile file(*engine_);
  if (const int e = file.Open(path, flags_ & kUseCache)) {
    ConsolePrintf(SYS_TEXT("Can't open \"%s\" (%d)\n"), name, e);
    return false;
  }
  uint64_t size = 0;
  if (const int e = file.GetSize(&size)) {
    ConsolePrintf(SYS_TEXT("Can't get size \"%s\" (%d)\n"), name, e);
    return false;
  }
  if (after_size_for_test) after_size_for_test(path);
  const bool read = !file.size_known() ? ReadToEndAndDigest(file, name)
                                       : size == 0 || ReadAndDigest(file, size, name);
  if (!read) return false;
  file.Close();

  uint8_t out[kMaxDigestSize];
  (void)digest_.Final(out);
  SysChar hex[2 * kMaxDigestSize + 1];
  BinToHexW(out, DigestSize(digest_.type()), hex);
  ConsolePrintf(SYS_TEXT("  %s <%s>: %s\n"), HashTypeName(digest_.type()), hex, name);
  return true;
}

bool TFileHasher::ReadAndDigest(TReadSource& file, uint64_t size, const SysChar* name) {
  const ReadPlan plan = PlanReads(size, io_unit_, ovl_);
  const uint64_t u = plan.unit, blocks = plan.blocks, o = plan.ovl;
  if (verbose)
    ConsolePrintf(SYS_TEXT("  io_unit=%lldKB ovl=%lld\n"), static_cast<long long>(u / 1024),
                  static_cast<long long>(o));

  uint64_t i = 0, j = 0, total = 0;
  // On every way out, wait for whatever is still in flight: no read into the pool may outlive
  // this call, nor the file handle that the caller closes next.
  struct Drain {
    TReadSource& file;
    std::vector<TReadSlot>& slots;
    const uint64_t& i;
    const uint64_t& j;
    uint64_t o;
    ~Drain() {
      for (uint64_t k = j; k < i; ++k) {
        TReadSlot& s = slots[static_cast<size_t>(k % o)];
        if (s.pending) {
          uint32_t ignored_done = 0;
          int ignored_err = 0;
          (void)file.Wait(s, &ignored_done, &ignored_err);
          s.pending = 0;
        }
      }
    }
  } drain{file, slots_, i, j, o};

  while (j < blocks) {
    for (; i < blocks && i - j < o; ++i) {
      TReadSlot& s = slots_[static_cast<size_t>(i % o)];
      const uint64_t offset = i * u;
      const uint64_t len = u < size - offset ? u : size - offset;
      s.pending = static_cast<uint32_t>(len);
      s.done = 0;
      const uint32_t request = static_cast<uint32_t>((len + kRequestAlign - 1) / kRequestAlign * kRequestAlign);
      uint32_t n = 0;
      int err = 0;
      switch (file.Issue(s, offset, request, &n, &err)) {
        case IssueResult::kDone:
          s.pending = 0;
          s.done = n;
          break;
        case IssueResult::kPending:
          break;
        case IssueResult::kFailed:
          s.pending = 0;
          file.Cancel();
          ConsolePrintf(SYS_TEXT("ReadFile err (%d) in \"%s\"\n"), err, name);
          return false;
      }
    }
    for (; j < i; ++j) {
      TReadSlot& s = slots_[static_cast<size_t>(j % o)];
      // Only a read in flight is waited for. One that finished at issue has its count already,
      // and one that met the end of the file at issue never started: on Windows nothing would
      // ever signal it, and the wait would never return.
      if (s.pending) {
        int err = 0;
        const bool ok = file.Wait(s, &s.done, &err);
        s.pending = 0;
        if (!ok) {
          ConsolePrintf(SYS_TEXT("ReadFileWait err (%d) in \"%s\"\n"), err, name);
          ++j;  // this one is finished with; the drain waits for the rest
          return false;
        }
      }
      (void)digest_.Update(s.buf, s.done);
      total += s.done;
    }
  }
  if (total == size) {
    bytes_ += total;
    ++files_;
    return true;
  }
  ConsolePrintf(SYS_TEXT("read size err (%lld of %lld) in \"%s\"\n"), static_cast<long long>(total),
                static_cast<long long>(size), name);
  return false;
}

bool TFileHasher::ReadToEndAndDigest(TReadSource& file, const SysChar* name) {
  if (verbose)
    ConsolePrintf(SYS_TEXT("  io_unit=%lldKB ovl=%lld\n"), static_cast<long long>(io_unit_ / 1024), 1LL);
  // One request at a time: such content is made up as it is read, so there is nothing to gain
  // from reads in flight, and each next offset is known only once the last read has ended.
  TReadSlot& s = slots_[0];
  uint64_t total = 0;
  for (;;) {
    uint32_t n = 0;
    int err = 0;
    s.pending = io_unit_;
    s.done = 0;
    switch (file.Issue(s, total, io_unit_, &n, &err)) {
      case IssueResult::kDone:
        s.pending = 0;
        s.done = n;
        break;
      case IssueResult::kPending: {
        const bool ok = file.Wait(s, &s.done, &err);
        s.pending = 0;
        if (!ok) {
          ConsolePrintf(SYS_TEXT("ReadFileWait err (%d) in \"%s\"\n"), err, name);
          return false;
        }
        break;
      }
      case IssueResult::kFailed:
        s.pending = 0;
        ConsolePrintf(SYS_TEXT("ReadFile err (%d) in \"%s\"\n"), err, name);
        return false;
    }
    if (s.done == 0) break;
    (void)digest_.Update(s.buf, s.done);
    total += s.done;
  }
  // Counted like any file: one that held nothing adds nothing.
  if (total) {
    bytes_ += total;
    ++files_;
  }
  return true;
}
