// The upload step of the crash report: the dump file, as it is on disk, posted as a form.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "crash/handles_win.h"
#include "crash/report_upload.h"
#include "crash/upload_settings.h"
#include "support/text.h"

const char CrashReportServer[] = VORSUM_CRASH_REPORT_SERVER;

namespace {

const char kUploadPath[] = "/exp_upd.md";

const wchar_t* BareName(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p) {
    if (*p == L'\\' || *p == L'/') name = p + 1;
  }
  return name;
}

}  // namespace

void UploadReportFile(const char* server, const wchar_t* dump_path, const char* version) {
  const THandle file(CreateFileW(dump_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 0, nullptr));
  if (!file.valid()) return;
  // One read-only mapping: the dump is encoded straight from it, never copied.
  const THandle mapping(CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return;
  const TMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!view.get()) return;
  const char* fname = Utf16ToUtf8Temp(BareName(dump_path));
  const uint32_t n = GetFileSize(file.get(), nullptr);
  // The prefix, the encoding and a terminator: "fname=" "&ver=" "&data=" are 17 characters.
  const uint64_t size =
      18 + uint64_t{std::strlen(fname)} + std::strlen(version) + 4 * ((uint64_t{n} + 2) / 3);
  // The body's length travels as a signed 32-bit count.
  if (size > INT32_MAX) return;
  DynBuf body;
  if (!body.Alloc(static_cast<uint32_t>(size))) return;
  char* text = reinterpret_cast<char*>(body.data);
  const int pos = BoundedFormat(text, static_cast<int>(size), "fname=%s&ver=%s&data=", fname, version);
  const uint32_t encoded = Base64UrlEncode(view.get(), n, text + pos);
  // The file is not empty (an empty one cannot be mapped): no encoding means the encoder failed,
  // and a form without its data would only pass for a report.
  if (encoded == 0) return;
  DynBuf response;
  TStr error;
  // Neither the status, nor the answer, nor the error changes what the crash handler does next.
  (void)InetRequest(server, kUploadPath, text, static_cast<int32_t>(pos + encoded), response, error,
                    kInetSecure | kInetFormData);
}

void UploadCrashReport(const wchar_t* dump_path, const char* version) {
  if (CrashReportServer[0] == 0) return;
  UploadReportFile(CrashReportServer, dump_path, version);
}
