// Crash handler set-up that is the same on every system: the order of the steps, the report
// paths, the scan of the own executable and the texts it prepares.
#include "crash/crash_handler.h"

#include <cstring>

#include "crash/crash_platform.h"
#include "crash/crash_settings.h"
#include "crash/fault_guard.h"
#include "digest/message_digest.h"
#include "support/globals.h"

TExceptionState ExceptionState;
void (*scan_view_hook_for_test)(const void* view, size_t n) = nullptr;

namespace {

// Widens a narrow literal that comes from a macro into the platform's text.
#define CRASH_SYS_TEXT(s) SYS_TEXT(s)

constexpr int kReportPathUnits = 260;

template <typename Ch>
int Length(const Ch* s) {
  int n = 0;
  while (s && s[n]) ++n;
  return n;
}

template <typename Ch>
Ch* Dup(const Ch* s) {
  const int n = Length(s);
  Ch* copy = new Ch[static_cast<size_t>(n) + 1];
  for (int k = 0; k < n; ++k) copy[k] = s[k];
  copy[n] = 0;
  return copy;
}

template <typename Ch>
void Replace(Ch*& slot, Ch* value) {
  delete[] slot;
  slot = value;
}

}  // namespace

// The notice's text up to its question: where the files are and whom to send them to.
#define CRASH_NOTICE_HEAD                                                                      \
  SYS_TEXT("An exception occured.\r\nThe exception info saved to \r\n %s\r\n %s.\r\n\r\n") \
  SYS_TEXT("Please send these files (with occurrence situation) to ")                          \
  CRASH_SYS_TEXT(VORSUM_SUPPORT_ADDRESS) SYS_TEXT(".\r\n\r\n")

const SysChar* NoticeFormatText() {
  // The box has Yes and No buttons: the text says what each does, and where Yes sends the dump.
  static const SysChar kWithUpload[] =
      CRASH_NOTICE_HEAD SYS_TEXT("Push 'Yes' to send the compressed dump file to ")
          CRASH_SYS_TEXT(VORSUM_CRASH_REPORT_HOST)
              SYS_TEXT(", or 'No' to send nothing; the saved folder will be opened either way.");
  static const SysChar kWithoutUpload[] =
      CRASH_NOTICE_HEAD SYS_TEXT("The saved folder will be opened when 'Yes' or 'No' is pushed; nothing is sent.");
  return VORSUM_CRASH_REPORT_HOST[0] ? kWithUpload : kWithoutUpload;
}

bool InstallExceptionHandler(const SysChar* title) {
  TExceptionState& st = ExceptionState;
  st.startTime = crash_platform::LocalNow();
  crash_platform::InstallInvalidParameterHandler();
  st.titleW = Dup(title);
  st.titleUtf8 = crash_platform::ToUtf8Dup(title);
  st.noticeFormat = Dup(NoticeFormatText());
  st.dumpType = crash_platform::kDefaultDumpType;
  st.version = Dup(VORSUM_VERSION_TEXT);
  SetReportFiles();
  uint32_t fields[6] = {};
  crash_platform::OsVersionFields(fields);
  char os_info[1024];
  FormatOsInfo(os_info, sizeof os_info, fields);
  st.osInfo = Dup(os_info);
  st.moduleBase = crash_platform::ModuleBase();
  crash_platform::InstallHandler();
  ScanOwnExecutable();
  return true;
}

bool SetReportFiles() {
  TExceptionState& st = ExceptionState;
  Replace(st.tempDir, crash_platform::TempDirDup());
  Replace(st.logName, Dup(SYS_TEXT("vorsum_exception.log")));
  Replace(st.logPath, JoinReportPath(st.tempDir, st.logName, kReportPathUnits));
  Replace(st.dumpName, static_cast<SysChar*>(nullptr));
  Replace(st.dumpPath, static_cast<SysChar*>(nullptr));
  if (st.dumpType != 0) {
    st.dumpName = Dup(SYS_TEXT("vorsum_exception.dmp"));
    st.dumpPath = JoinReportPath(st.tempDir, st.dumpName, kReportPathUnits);
  }
  crash_platform::ReportFilesChanged();
  return true;
}

SysChar* JoinReportPath(const SysChar* dir, const SysChar* name, int cap) {
  const int d = Length(dir), n = Length(name);
  if (d == 0) return nullptr;
  const bool sep = dir[d - 1] != crash_platform::kSeparator;
  if (d + sep + n + 1 > cap) return nullptr;
  SysChar* path = new SysChar[static_cast<size_t>(d + sep + n) + 1];
  for (int k = 0; k < d; ++k) path[k] = dir[k];
  if (sep) path[d] = crash_platform::kSeparator;
  for (int k = 0; k <= n; ++k) path[d + sep + k] = name[k];
  return path;
}

int FormatOsInfo(char* out, int cap, const uint32_t (&f)[6]) {
  return BoundedFormat(out, cap, "%02x/%02x/%02x/%02x/%02x/%02x", f[0], f[1], f[2], f[3], f[4], f[5]);
}

namespace {

// What the guarded digest of a view works on, kept outside its frames: a fault abandons them.
struct TViewDigest {
  const crash_platform::TFileView* view;
  TMessageDigest digest{HashType::XXH3};
  uint8_t bytes[16] = {};
  bool done = false;
};

void DigestView(void* context) {
  TViewDigest& job = *static_cast<TViewDigest*>(context);
  if (scan_view_hook_for_test) scan_view_hook_for_test(job.view->data, job.view->size);
  job.done = job.digest.Update(job.view->data, job.view->size) && job.digest.Final(job.bytes);
}

}  // namespace

TExeFacts ScanExecutable(const SysChar* path) {
  TExeFacts facts;
  crash_platform::TFileView view;
  if (!path || !crash_platform::OpenView(path, &view)) return facts;
  // Reading the view can fault (an I/O error of a file on a share that went away): the fault
  // guard turns that into a scan that found nothing.
  TViewDigest job;
  job.view = &view;
  const bool read = RunFaultGuarded(DigestView, &job);
  if (read) {
    facts.size = static_cast<uint32_t>(view.size);  // the low 32 bits, as the log shows them
    facts.time = view.time;
  }
  if (read && job.done) {
    static const char kDigits[] = "0123456789abcdef";
    for (int k = 0; k < 16; ++k) {
      facts.digest[2 * k] = kDigits[job.bytes[k] >> 4];
      facts.digest[2 * k + 1] = kDigits[job.bytes[k] & 15];
    }
    facts.digest[32] = 0;
  }
  // No integrity check of the image follows here: nothing in the tool would act on its outcome.
  crash_platform::CloseView(&view);
  return facts;
}

void ScanOwnExecutable() { StoreExeFacts(ScanExecutable(OwnExePath())); }

void StoreExeFacts(const TExeFacts& facts) {
  ExceptionState.exeSize = facts.size;
  ExceptionState.exeTime = facts.time;
  std::memcpy(SelfDigestText, facts.digest, sizeof facts.digest);
}

const char* SelfDigest() { return SelfDigestText; }

TLogHeader LogHeader() {
  const TExceptionState& st = ExceptionState;
  TLogHeader h;
  h.title = st.titleUtf8 ? st.titleUtf8 : "";
  h.crash_time = st.crashTime;
  h.start_time = st.startTime;
  h.os_info = st.osInfo ? st.osInfo : "";
  h.module_base = st.moduleBase;
  h.exe_time = st.exeTime;
  h.exe_size = st.exeSize;
  h.build_date = BuildDateTime;
  h.self_digest = SelfDigest();
  return h;
}
