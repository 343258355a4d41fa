// In-place zlib compression of the crash dump, run under the fault guard.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "crash/fault_guard.h"
#include "crash/report_upload.h"
#include "crash/zlib_compress.h"
#include "support/vbuf.h"

void (*compress_view_hook_for_test)(void* view, uint32_t n) = nullptr;

namespace {

// Room for a stream that grows a little over incompressible data.
constexpr uint32_t kSlack = 4096;

std::atomic<uint32_t>* FaultCodeCell() {
  static std::atomic<uint32_t> code{0};
  return &code;
}

// What the guarded work opens: kept outside its frames, so that it can be released after a fault
// has abandoned them.
struct TCompressJob {
  HANDLE file = INVALID_HANDLE_VALUE;
  VBuf out;
  HANDLE mapping = nullptr;
  void* view = nullptr;
  z_stream stream{};
  bool done = false;

  void Unmap() {
    if (view) UnmapViewOfFile(view);
    view = nullptr;
    if (mapping) CloseHandle(mapping);
    mapping = nullptr;
  }
};

void Compress(void* context) {
  TCompressJob& job = *static_cast<TCompressJob*>(context);
  if (job.file == INVALID_HANDLE_VALUE || job.file == nullptr) return;
  DWORD high = 0;
  const DWORD n = GetFileSize(job.file, &high);
  if (n == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return;
  // Only the low 32 bits would be mapped, and the write-back would cut the rest off.
  if (high != 0 || n > UINT32_MAX - kSlack) return;
  if (!job.out.AllocBuf(n + kSlack, 0)) return;
  // An empty file cannot be mapped: it stays as it is.
  job.mapping = CreateFileMappingA(job.file, nullptr, PAGE_READWRITE, 0, n, nullptr);
  if (!job.mapping) return;
  job.view = MapViewOfFile(job.mapping, FILE_MAP_WRITE, 0, 0, 0);
  if (!job.view) return;
  if (compress_view_hook_for_test) compress_view_hook_for_test(job.view, n);
  const bool packed = ZlibCompressOn(job.stream, job.view, n, job.out);
  deflateEnd(&job.stream);
  // The view and the mapping go before the file is written, so that it can be shortened.
  job.Unmap();
  if (!packed) return;
  SetFilePointer(job.file, 0, nullptr, FILE_BEGIN);
  DWORD written = 0;
  if (!WriteFile(job.file, job.out.buf(), job.out.used_size(), &written, nullptr) ||
      written != job.out.used_size()) {
    return;
  }
  SetEndOfFile(job.file);
  job.done = true;
}

}  // namespace

bool CompressFileInPlace(void* file) {
  TCompressJob job;
  job.file = file;
  uint32_t code = 0;
  const bool finished = RunFaultGuarded(Compress, &job, &code);
  FaultCodeCell()->store(code);
  // After a fault: what the interrupted work left open. deflateEnd is harmless on a stream that
  // was never started or has been ended already.
  deflateEnd(&job.stream);
  job.Unmap();
  return finished && job.done;
}

uint32_t LastCompressFaultCode() { return FaultCodeCell()->load(); }
