// The crash report upload's pieces that need no server: the byte buffer, the fault guard, the
// one-pass compression's limit, and URL splitting. (The request, the encoding and the in-place
// compression run against servers and Python's codecs in tests/upload_check.py.)
#include <windows.h>
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "crash/dyn_buf.h"
#include "crash/fault_guard.h"
#include "crash/report_upload.h"
#include "crash/zlib_compress.h"
#include "support/trace.h"

namespace {

TEST(DynBuf, AllocZeroesBothEdgesAndAssignCopies) {
  struct Case {
    uint32_t n;
  };
  for (const Case c : {Case{0}, Case{1}, Case{2}, Case{3}, Case{4}, Case{100}}) {
    SCOPED_TRACE(c.n);
    DynBuf b;
    b.Assign("previous", 8);
    uint8_t* data = b.Alloc(c.n);
    EXPECT_EQ(b.used, 0u);
    if (c.n == 0) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(b.capacity, 0u);
      continue;
    }
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(b.capacity, c.n);
    for (uint32_t i = 0; i < c.n; ++i) {
      if (i < 2 || i + 2 >= c.n) {
        EXPECT_EQ(data[i], 0) << i;
      }
    }
    std::vector<uint8_t> src(c.n, 0x5a);
    ASSERT_NE(b.Assign(src.data(), c.n), nullptr);
    EXPECT_EQ(b.used, c.n);
    EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + c.n), src);
  }
}

struct TReadAt {
  const volatile uint8_t* at;
  int reached = 0;
};

void ReadAt(void* context) {
  auto& job = *static_cast<TReadAt*>(context);
  job.reached = 1;
  (void)*job.at;
  job.reached = 2;
}

TEST(FaultGuard, TurnsAFaultingReadIntoFalseAndGuardsAgainAfterIt) {
  uint8_t* page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_NOACCESS));
  ASSERT_NE(page, nullptr);
  for (int round = 0; round < 3; ++round) {
    TReadAt job{page};
    uint32_t code = 0;
    EXPECT_FALSE(RunFaultGuarded(ReadAt, &job, &code));
    EXPECT_EQ(job.reached, 1);
    EXPECT_EQ(code, 0xC0000005u);
  }
  uint8_t fine = 7;
  TReadAt ok{&fine};
  uint32_t code = 1;
  EXPECT_TRUE(RunFaultGuarded(ReadAt, &ok, &code));
  EXPECT_EQ(ok.reached, 2);
  EXPECT_EQ(code, 1u);  // untouched without a fault
  VirtualFree(page, 0, MEM_RELEASE);
}

struct TNested {
  const volatile uint8_t* bad;
  bool inner = true;
  int after = 0;
};

void Outer(void* context) {
  auto& job = *static_cast<TNested*>(context);
  TReadAt read{job.bad};
  job.inner = RunFaultGuarded(ReadAt, &read);
  job.after = 1;  // the outer work goes on after the inner guard caught the fault
  (void)*job.bad;
  job.after = 2;
}

TEST(FaultGuard, NestedGuardsEachCatchTheirOwnFault) {
  uint8_t* page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_NOACCESS));
  ASSERT_NE(page, nullptr);
  TNested job{page};
  EXPECT_FALSE(RunFaultGuarded(Outer, &job));
  EXPECT_FALSE(job.inner);
  EXPECT_EQ(job.after, 1);
  VirtualFree(page, 0, MEM_RELEASE);
}

struct TGuardedWait {
  HANDLE entered;
  HANDLE release;
};

void WaitInsideGuard(void* context) {
  auto& job = *static_cast<TGuardedWait*>(context);
  SetEvent(job.entered);
  WaitForSingleObject(job.release, INFINITE);
}

struct TForeignFault {
  const void* unreadable;
  HANDLE ready;
  HANDLE go;
  HANDLE done;
};

// A fault on a thread that never ran a guard, caught by the system's own probe of the address.
DWORD WINAPI FaultOnceCaught(void* context) {
  auto& job = *static_cast<TForeignFault*>(context);
  SetEvent(job.ready);
  WaitForSingleObject(job.go, INFINITE);
  (void)IsBadReadPtr(job.unreadable, 1);
  SetEvent(job.done);
  return 0;
}

DWORD WINAPI RunGuardedWait(void* context) {
  return RunFaultGuarded(WaitInsideGuard, context) ? 0 : 1;
}

// While one thread runs a guard, its handler sees every thread's faults. On a thread that never ran
// a guard it must decide without allocating: a crashing process may hold the heap's lock, and a
// handler that waits for it never returns.
TEST(FaultGuard, HandlerNeedsNoHeapOnAThreadWithoutAGuard) {
  TGuardedWait guarded{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_NOACCESS);
  ASSERT_NE(page, nullptr);
  TForeignFault foreign{page, CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr),
                        CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  const HANDLE guard_thread = CreateThread(nullptr, 0, RunGuardedWait, &guarded, 0, nullptr);
  const HANDLE fault_thread = CreateThread(nullptr, 0, FaultOnceCaught, &foreign, 0, nullptr);
  ASSERT_TRUE(guard_thread && fault_thread);
  WaitForSingleObject(guarded.entered, INFINITE);
  WaitForSingleObject(foreign.ready, INFINITE);
  // The process's heap and the runtime's, locked by this thread while the other one faults;
  // nothing here allocates until they are unlocked. The bound only ends a handler that waits.
  const HANDLE heaps[] = {GetProcessHeap(), reinterpret_cast<HANDLE>(_get_heap_handle())};
  for (HANDLE heap : heaps) ASSERT_TRUE(HeapLock(heap));
  SetEvent(foreign.go);
  const DWORD waited = WaitForSingleObject(foreign.done, 20000);
  for (HANDLE heap : heaps) HeapUnlock(heap);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the handler waited for the heap";
  SetEvent(guarded.release);
  WaitForSingleObject(fault_thread, INFINITE);
  WaitForSingleObject(guard_thread, INFINITE);
  DWORD guard_result = 1;
  GetExitCodeThread(guard_thread, &guard_result);
  EXPECT_EQ(guard_result, 0u);
  for (HANDLE h : {guard_thread, fault_thread, guarded.entered, guarded.release, foreign.ready, foreign.go, foreign.done})
    CloseHandle(h);
  VirtualFree(page, 0, MEM_RELEASE);
}

void Throws(void*) { throw std::runtime_error("the guarded work failed"); }

// What a fault outside any guard is met by here: the raised fault below (marked, so that no other
// exception is taken for it) continues after the raise, as a handler that repairs it would.
constexpr ULONG_PTR kRaisedMark = 0x5eed;
LONG CALLBACK ContinueMarkedFault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& r = *info->ExceptionRecord;
  return r.NumberParameters == 1 && r.ExceptionInformation[0] == kRaisedMark ? EXCEPTION_CONTINUE_EXECUTION
                                                                             : EXCEPTION_CONTINUE_SEARCH;
}

struct TAfterThrow {
  const volatile uint8_t* bad;
  bool thrown = false;      // the exception reached the caller
  bool unguarded = false;   // a later fault outside any guard went to the other handlers
  bool guarded = true;      // a later guarded fault made the guard false
  uint32_t code = 0;
};

DWORD WINAPI ThrowThenFault(void* context) {
  auto& r = *static_cast<TAfterThrow*>(context);
  try {
    RunFaultGuarded(Throws, nullptr);
  } catch (const std::runtime_error&) {
    r.thrown = true;
  }
  const PVOID last = AddVectoredExceptionHandler(0, ContinueMarkedFault);
  const ULONG_PTR mark = kRaisedMark;
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 1, &mark);
  r.unguarded = true;
  RemoveVectoredExceptionHandler(last);
  TReadAt job{r.bad};
  r.guarded = RunFaultGuarded(ReadAt, &job, &r.code);
  return 0;
}

// Guarded work that leaves by a C++ exception ends its guard like a return: a guard left in force
// would send the thread's next fault into the frame the exception has already left. On its own
// thread, so that such a jump cannot take the test's own frames with it; the bound ends a thread
// that went there and never came back.
TEST(FaultGuard, WorkThatThrowsLeavesNoGuardBehind) {
  uint8_t* page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_NOACCESS));
  ASSERT_NE(page, nullptr);
  TAfterThrow r{page};
  const HANDLE thread = CreateThread(nullptr, 0, ThrowThenFault, &r, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  const DWORD waited = WaitForSingleObject(thread, 20000);
  if (waited != WAIT_OBJECT_0) TerminateThread(thread, 1);
  CloseHandle(thread);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the thread went back into the abandoned frame";
  EXPECT_TRUE(r.thrown);
  EXPECT_TRUE(r.unguarded);
  EXPECT_FALSE(r.guarded);
  EXPECT_EQ(r.code, 0xC0000005u);
  VirtualFree(page, 0, MEM_RELEASE);
}

TEST(ZlibCompress, StreamThatDoesNotFitTheCommittedSpaceIsFalse) {
  std::vector<uint8_t> noise(100000);
  uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  VBuf small(4096, 0);
  EXPECT_FALSE(ZlibCompress(noise.data(), static_cast<uint32_t>(noise.size()), small));
  VBuf room(static_cast<uint32_t>(noise.size()) + 4096, 0);
  ASSERT_TRUE(ZlibCompress(noise.data(), static_cast<uint32_t>(noise.size()), room));
  EXPECT_GT(room.used_size(), noise.size());
  EXPECT_LE(room.used_size(), noise.size() + 4096);
}

TEST(CompressFileInPlace, NoFileIsFalse) {
  EXPECT_FALSE(CompressFileInPlace(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CompressFileInPlace(nullptr));
}

class TraceCapture {
 public:
  TraceCapture() {
    trace_capture_for_test = [this](const char* line) { lines.emplace_back(line); };
  }
  ~TraceCapture() { trace_capture_for_test = nullptr; }
  std::vector<std::string> lines;
};

TEST(CrackUrl, SplitsHttpAndHttpsUrlsAndRefusesOthers) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    const char* path;
    uint16_t port;
    bool secure;     // starting as false
    const char* trace;  // the end of the one trace line, if any
  };
  const Case cases[] = {
      {"https://h.example:8443/x", true, "h.example", "/x", 8443, true, nullptr},
      {"https://h.example/up/load?a=1", true, "h.example", "/up/load?a=1", 443, true, nullptr},
      {"http://h.example/p", true, "h.example", "/p", 80, false, nullptr},
      {"http://127.0.0.1:8080/exp_upd.md", true, "127.0.0.1", "/exp_upd.md", 8080, false, nullptr},
      {"ftp://h.example/x", false, "old-host", "/old", 7, false, "Scheme not http/https\n"},
      {"h.example/x", false, "old-host", "/old", 7, false, "InternetCrackUrl err(12006)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TraceCapture trace;
    TStr host;
    TStr path;
    StrAssign(host, "old-host");
    StrAssign(path, "/old");
    uint16_t port = 7;
    bool secure = false;
    EXPECT_EQ(CrackUrl(c.url, host, path, port, secure), c.ok);
    EXPECT_STREQ(host.c_str(), c.host);
    EXPECT_STREQ(path.c_str(), c.path);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(secure, c.secure);
    if (c.trace) {
      ASSERT_EQ(trace.lines.size(), 1u);
      const std::string& line = trace.lines[0];
      EXPECT_EQ(line.substr(line.size() - std::strlen(c.trace)), c.trace);
    } else {
      EXPECT_TRUE(trace.lines.empty());
    }
  }
  // http leaves the flag as the caller set it.
  TStr host;
  TStr path;
  uint16_t port = 0;
  bool secure = true;
  EXPECT_TRUE(CrackUrl("http://h/p", host, path, port, secure));
  EXPECT_TRUE(secure);
}

}  // namespace
