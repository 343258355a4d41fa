// The fatal-signal handler: the first thread to fault appends the process's one crash record to
// the log, under a lock on the log, with async-signal-safe calls only, then ends the process as
// killed by its signal; any other thread that faults waits for that end.
#include "crash/signal_handler_posix.h"

#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "crash/crash_handler.h"
#include "support/trace.h"

void (*crash_hold_hook_for_test)() = nullptr;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kAltStackBytes = 256 * 1024;

long utc_offset = 0;  // seconds east of UTC when the handlers were installed

// The thread that writes the process's one report: 0 until the first fatal signal. Set once, by
// that thread, and never given back: the report's end is the process's end.
std::atomic<pid_t> reporter{0};

// Another process's record in the log is waited for this long, in steps of 10 ms; a process that
// holds the lock longer has hung, and the record goes out without the lock.
constexpr int kLockTries = 300;

// Reads memory through the kernel, which answers EFAULT instead of faulting.
class TKernelMemory final : public TMemoryReader {
 public:
  bool Readable(uint64_t address, uint32_t length) const override {
    uint8_t scratch[256];
    for (uint32_t done = 0; done < length;) {
      const uint32_t n = length - done < sizeof scratch ? length - done : sizeof scratch;
      if (!Copy(address + done, scratch, n)) return false;
      done += n;
    }
    return true;
  }
  void Read(uint64_t address, void* out, uint32_t length) const override {
    if (!Copy(address, out, length))
      for (uint32_t k = 0; k < length; ++k) static_cast<uint8_t*>(out)[k] = 0;
  }

 private:
  static bool Copy(uint64_t address, void* out, uint32_t length) {
    iovec local{out, length};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
  }
};

// The file-backed mappings of /proc/self/maps, one module per file, read at crash time with
// plain reads into fixed storage.
class TMappedModules final : public TModuleList {
 public:
  void Load() {
    count_ = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char line[512];
    int len = 0;
    char c;
    while (read(fd, &c, 1) == 1) {  // one byte at a time: simple, and a crash path is no hot path
      if (c != '\n') {
        if (len < static_cast<int>(sizeof line) - 1) line[len++] = c;
        continue;
      }
      line[len] = 0;
      Add(line);
      len = 0;
    }
    close(fd);
  }
  int Count() const override { return count_; }
  bool Range(int index, uint64_t* base, uint64_t* size) const override {
    *base = modules_[index].start;
    *size = modules_[index].end - modules_[index].start;
    return true;
  }
  bool Name(int index, char* out, int cap) const override {
    int k = 0;
    for (const char* s = modules_[index].name; *s && k < cap - 1; ++s) out[k++] = *s;
    out[k] = 0;
    return k > 0;
  }

 private:
  struct TModule {
    uint64_t start, end;
    char name[64];
    char path[256];
  };

  static uint64_t Hex(const char*& s) {
    uint64_t v = 0;
    for (;; ++s) {
      const char c = *s;
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return v;
      v = v << 4 | static_cast<uint64_t>(d);
    }
  }
  static bool Same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
  }

  // "start-end perms offset dev inode   path": a line with an absolute path extends the module of
  // that file or starts the next one.
  void Add(const char* line) {
    const char* s = line;
    const uint64_t start = Hex(s);
    if (*s++ != '-') return;
    const uint64_t end = Hex(s);
    const char* path = s;
    while (*path && *path != '/') ++path;
    if (!*path) return;
    if (count_ > 0 && Same(modules_[count_ - 1].path, path)) {
      if (end > modules_[count_ - 1].end) modules_[count_ - 1].end = end;
      return;
    }
    if (count_ == 256) return;
    TModule& m = modules_[count_++];
    m.start = start;
    m.end = end;
    int k = 0;
    for (; path[k] && k < static_cast<int>(sizeof m.path) - 1; ++k) m.path[k] = path[k];
    m.path[k] = 0;
    const char* base = path;
    for (const char* p = path; *p; ++p)
      if (*p == '/') base = p + 1;
    for (k = 0; base[k] && k < static_cast<int>(sizeof m.name) - 1; ++k) m.name[k] = base[k];
    m.name[k] = 0;
  }

  TModule modules_[256];
  int count_ = 0;
};

TMappedModules mapped_modules;  // static storage: too large for the alternate stack

// The log through its descriptor, opened for appending.
class TFdLogFile final : public TLogFile {
 public:
  explicit TFdLogFile(int fd) : fd_(fd) {}
  int64_t Size() override {
    struct stat st;
    return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  bool Append(const char* text, int length) override {
    while (length > 0) {
      const ssize_t n = write(fd_, text, static_cast<size_t>(length));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // ENOSPC, EFBIG, EIO: the record cannot go in whole
      text += n;
      length -= static_cast<int>(n);
    }
    return true;
  }
  bool Truncate(int64_t size) override { return ftruncate(fd_, static_cast<off_t>(size)) == 0; }

 private:
  int fd_;
};

}  // namespace

TLogTime CivilTime(int64_t seconds) {
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const int64_t rest = seconds - days * 86400;
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  TLogTime t;
  t.year = static_cast<int>(yoe + era * 400 + (month <= 2));
  t.month = static_cast<int>(month);
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

namespace {

// The back trace, walked by the unwinder linked into the tool. The C library's backtrace() would
// load the shared one on its first call, which a handler cannot risk and every run would pay for
// at start-up; the one linked in has nothing to load and allocates nothing.
struct TTraceTable {
  uint64_t* frames;
  int most;
  int count;
};

_Unwind_Reason_Code TakeFrame(_Unwind_Context* context, void* arg) {
  TTraceTable& t = *static_cast<TTraceTable*>(arg);
  if (t.count >= t.most) return _URC_END_OF_STACK;
  const _Unwind_Ptr ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  t.frames[t.count++] = ip;
  return _URC_NO_REASON;
}

// The back trace is walked with the faults unblocked, so that a fault inside the unwinder (it reads
// the stack's return addresses, and the code at an address it has no unwinding data for) comes back
// here instead of ending the process with the record unclosed: the handler jumps back to the walk's
// start, and the trace holds the frames found until then. Static: the jump leaves the walk's frames.
TTraceTable trace_table;
sigjmp_buf trace_escape;
std::atomic<bool> tracing{false};

void SetFaultMask(int how) {
  sigset_t faults;
  sigemptyset(&faults);
  for (int sig : kSignals) sigaddset(&faults, sig);
  pthread_sigmask(how, &faults, nullptr);
}

int TakeBackTrace(uint64_t* frames, int most, uint64_t pc, const TMemoryReader& memory) {
  // A jump to a wild address: the unwinder would read the code there first thing. The trace is the
  // faulting address alone.
  if (!memory.Readable(pc, 16)) {
    frames[0] = pc;
    return most > 0 ? 1 : 0;
  }
  trace_table = TTraceTable{frames, most, 0};
  if (sigsetjmp(trace_escape, 1) == 0) {  // 1: the jump back restores the blocked mask
    tracing.store(true);
    SetFaultMask(SIG_UNBLOCK);
    _Unwind_Backtrace(&TakeFrame, &trace_table);
    SetFaultMask(SIG_BLOCK);
  }
  tracing.store(false);
  return trace_table.count;
}


// Opens the log for appending, refusing anything but a regular file of this user with one link:
// the temporary directory is shared, and a planted FIFO, link or file must neither receive the
// record nor hold the handler (O_NONBLOCK: opening a FIFO fails at once instead of waiting for a
// reader). The trace lines are built without the C formatter.
int OpenLog(const char* path) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                      0600);
  if (fd < 0) {
    DebugTraceFixed("crash log not opened (", errno, ")\n");
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    close(fd);
    DebugTraceFixed("crash log refused: not a regular file of this user with one link\n", -1, "");
    return -1;
  }
  // A record holds stack memory: a log that others may read (one the user made, or one of an older
  // build) is made the user's alone before it gets one, or gets none.
  if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
    close(fd);
    DebugTraceFixed("crash log refused: others may read it and its mode cannot be changed (", errno, ")\n");
    return -1;
  }
  return fd;
}

// Locks the whole log for writing, so that records of processes crashing at once do not mix.
// The lock goes with the descriptor's close.
void LockLog(int fd) {
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (int k = 0; k < kLockTries; ++k) {
    if (fcntl(fd, F_SETLK, &lock) == 0) return;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) break;  // no locks here at all
    const timespec step{0, 10 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
  DebugTraceFixed("crash log not locked (", errno, "): the record goes out without the lock\n");
}

TCrashSnapshot Snapshot(int sig, const siginfo_t* info, const void* context, const TMemoryReader& m) {
  TCrashSnapshot s;
  s.width = sizeof(void*) == 8 ? TLogWidth::k64 : TLogWidth::k32;
  s.code = static_cast<uint32_t>(sig);
  s.address = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
  s.memory = &m;
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  const greg_t* g = uc->uc_mcontext.gregs;
  const int slots[kLogRegCount] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI,
                                   REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                   REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
  for (int k = 0; k < kLogRegCount; ++k) s.regs[k] = static_cast<uint64_t>(g[slots[k]]);
#else
  (void)context;  // other processors: the record carries no registers
#endif
  return s;
}

// Waits until the process ends; signals that come meanwhile change nothing.
[[noreturn]] void WaitForTheEnd() {
  for (;;) pause();
}

// Ends the process as killed by sig: its default action, with the signal unblocked.
[[noreturn]] void EndBySignal(int sig) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // pending while the handler blocks it, delivered once unblocked
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Reached where the kernel drops the signal: the first process of a PID namespace (a container's
  // entry point) is never ended by a signal of its own. It ends as a shell reports a killed one.
  _exit(128 + sig);
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  // The first thread here writes the report; every other one waits for the report to end the
  // process. Returning would run a faulting instruction again, and ending the process now would
  // cut the report short.
  const pid_t self = gettid();
  pid_t none = 0;
  if (!reporter.compare_exchange_strong(none, self)) {
    if (none == self && tracing.load()) siglongjmp(trace_escape, 1);  // the unwinder faulted
    WaitForTheEnd();
  }

  TExceptionState& st = ExceptionState;
  const int fd = st.logPath ? OpenLog(st.logPath) : -1;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  st.crashTime = CivilTime(static_cast<int64_t>(now.tv_sec) + utc_offset);

  TKernelMemory memory;
  const TCrashSnapshot s = Snapshot(sig, info, context, memory);
  // The back trace matches frames against the faulting instruction, not the fault address.
  TCrashSnapshot at_pc = s;
  at_pc.address = s.regs[kIp];
  mapped_modules.Load();

  // What needs no unwinding goes out first: should the back trace fail, the record still has it.
  if (fd >= 0) LockLog(fd);
  char buf[kSectionBufferBytes];
  TFdLogFile file(fd);
  TRecordSink sink(fd >= 0 ? &file : nullptr);
  WriteLogFront(sink, buf, LogHeader(), s);
  if (crash_hold_hook_for_test) crash_hold_hook_for_test();
  uint64_t frames[62];
  const int captured = TakeBackTrace(frames, 62, at_pc.address, memory);
  WriteLogBack(sink, buf, at_pc, frames, captured, mapped_modules);
  if (fd >= 0) close(fd);
  EndBySignal(sig);
}

// The process's normal end (main returning, exit) waits for a report that another thread is
// writing: the report ends the process itself, by its signal.
void WaitForReport() {
  if (reporter.load() != 0) WaitForTheEnd();
}

}  // namespace

void InstallSignalHandlers() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local)) utc_offset = local.tm_gmtoff;

  // Lives as long as the process, held here so that it is still reachable at the end; a second
  // installation takes the same one.
  static char* const alt_stack = new char[kAltStackBytes];
  stack_t alt{};
  alt.ss_sp = alt_stack;
  alt.ss_size = kAltStackBytes;
  sigaltstack(&alt, nullptr);

  // While a thread is in the handler, the other fatal signals wait: sent to the process, they go
  // to another thread (which then waits too) and cannot cut the report short.
  struct sigaction sa{};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
  std::atexit(WaitForReport);
}
