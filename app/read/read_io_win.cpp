// Read primitives on Windows: overlapped, unbuffered ReadFile with one event per slot.
#include <windows.h>

#include <cstring>

#include "app/read/read_io.h"

static_assert(sizeof(OVERLAPPED) <= sizeof(ReadRequest), "request header does not fit");

namespace {
OVERLAPPED* Ov(TReadSlot& slot) { return reinterpret_cast<OVERLAPPED*>(slot.ov.bytes); }
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

TReadSlot::TReadSlot() {
  std::memset(&ov, 0, sizeof ov);
  event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Ov(*this)->hEvent = event;
}

TReadSlot::~TReadSlot() {
  if (event && event != INVALID_HANDLE_VALUE) CloseHandle(event);
}

TReadSlot::TReadSlot(TReadSlot&& other) noexcept
    : ov(other.ov), event(other.event), pending(other.pending), done(other.done), buf(other.buf) {
  other.event = nullptr;
  Ov(other)->hEvent = nullptr;
}

TReadSlot& TReadSlot::operator=(TReadSlot&& other) noexcept {
  if (this != &other) {
    if (event && event != INVALID_HANDLE_VALUE) CloseHandle(event);
    ov = other.ov;
    event = other.event;
    pending = other.pending;
    done = other.done;
    buf = other.buf;
    other.event = nullptr;
    Ov(other)->hEvent = nullptr;
  }
  return *this;
}

// The batches of the ring as they have always been, and the pool reserved when the run is set up.
const RingShape kPlatformRingShape = RingShape::kBatches;
const bool kPlatformLazyPool = false;

struct TReadEngine::Impl {};

TReadEngine::TReadEngine(uint32_t, Mode) : impl_(new Impl) {}
TReadEngine::~TReadEngine() = default;
TReadEngine::Mode TReadEngine::mode() const { return Mode::kAsync; }

int TReadFile::Open(const SysChar* path, bool use_cache) {
  Close();
  // Readers may share the file, writers may not: a file being written is not hashed half-way.
  const DWORD attributes = FILE_FLAG_OVERLAPPED | (use_cache ? 0 : FILE_FLAG_NO_BUFFERING);
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  handle_ = reinterpret_cast<intptr_t>(h);
  direct_ = !use_cache;
  return 0;
}

int TReadFile::GetSize(uint64_t* size) {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(H(handle_), &li)) return static_cast<int>(GetLastError());
  *size = static_cast<uint64_t>(li.QuadPart);
  return 0;
}

IssueResult TReadFile::Issue(TReadSlot& slot, uint64_t offset, uint32_t request, uint32_t* n, int* err) {
  OVERLAPPED* ov = Ov(slot);
  ov->Internal = ov->InternalHigh = 0;
  ov->Offset = static_cast<DWORD>(offset);
  ov->OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (ReadFile(H(handle_), slot.buf, request, &got, ov)) {
    *n = got;
    return IssueResult::kDone;
  }
  const DWORD e = GetLastError();
  if (e == ERROR_IO_PENDING) return IssueResult::kPending;
  if (e == ERROR_HANDLE_EOF) {
    // The file ends before this block (it was shortened after it was sized): the request never
    // started and nothing will ever signal it. A finished read of nothing, never to be waited
    // for; the ring reports the short count.
    *n = 0;
    return IssueResult::kDone;
  }
  *err = static_cast<int>(e);
  return IssueResult::kFailed;
}

bool TReadFile::Wait(TReadSlot& slot, uint32_t* done, int* err) {
  DWORD got = 0;
  const BOOL ok = GetOverlappedResult(H(handle_), Ov(slot), &got, TRUE);
  *done = got;
  if (ok) return true;
  *err = static_cast<int>(GetLastError());
  if (*err == ERROR_HANDLE_EOF) {  // shortened meanwhile, as at issue
    *done = 0;
    return true;
  }
  return false;
}

uint64_t TReadFile::Depth(uint64_t ovl) { return ovl; }  // every read is overlapped

void TReadFile::Cancel() { CancelIo(H(handle_)); }

void TReadFile::Close() {
  if (handle_ != -1) CloseHandle(H(handle_));
  handle_ = -1;
}
