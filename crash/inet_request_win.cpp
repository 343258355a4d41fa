// The synchronous HTTP client of the crash report: URL splitting and one POST over WinINet.
#include <windows.h>
#include <wininet.h>

#include <cstring>
#include <new>

#include "crash/report_upload.h"
#include "support/os_version.h"
#include "support/startup.h"
#include "support/trace.h"
#include "support/vbuf.h"

namespace {

// Not in every toolchain's headers: HTTP/2 offered on secure requests (Windows 10 and later).
constexpr DWORD kOptionEnableHttpProtocol = 148;
constexpr DWORD kHttpProtocolFlagHttp2 = 2;

// The response is read in steps of this size into at most kResponseMax bytes of memory.
constexpr uint32_t kReadStep = 32768;
constexpr uint32_t kResponseMax = 20971520;

const char kFormHeader[] = "Content-Type: application/x-www-form-urlencoded";

}  // namespace

// 20 seconds for the whole request: the crash report ends 30 seconds after the user's answer, and
// the folder reveal comes after the upload.
TInetTimeouts InetTimeouts = {30000, 30000, 30000, 20000};

namespace {

// A WinINet handle closed when it goes out of scope.
class TInetHandle {
 public:
  explicit TInetHandle(HINTERNET h = nullptr) : h_(h) {}
  ~TInetHandle() {
    if (h_) InternetCloseHandle(h_);
  }
  TInetHandle(const TInetHandle&) = delete;
  TInetHandle& operator=(const TInetHandle&) = delete;
  HINTERNET get() const { return h_; }

 private:
  HINTERNET h_;
};

// The overall bound of one request. WinINet's own time-outs bound each wait, so a server that
// sends a byte now and then holds a request as long as it likes; a synchronous call is cut short
// only by closing its handle from another thread. A watcher thread does that once the bound has
// passed. Its state is shared with the request and freed by whichever of the two lets go last: a
// watcher that has not started yet (the loader's lock held) may outlive the request.
struct TDeadlineState {
  volatile LONG refs;
  HANDLE over;                 // set when the request is done with its handle
  HINTERNET volatile handle;   // the request handle, closed by whoever takes it out
  volatile LONG passed;
  DWORD ms;
};

void Release(TDeadlineState* st) {
  if (InterlockedDecrement(&st->refs) != 0) return;
  if (st->over) CloseHandle(st->over);
  delete st;
}

HINTERNET TakeHandle(TDeadlineState* st) {
  return static_cast<HINTERNET>(InterlockedExchangePointer(const_cast<PVOID volatile*>(&st->handle), nullptr));
}

DWORD WINAPI WatchRequest(void* state) {
  auto* st = static_cast<TDeadlineState*>(state);
  if (WaitForSingleObject(st->over, st->ms) == WAIT_TIMEOUT) {
    InterlockedExchange(&st->passed, 1);
    if (const HINTERNET h = TakeHandle(st)) InternetCloseHandle(h);
  }
  Release(st);
  return 0;
}

// The request handle under the overall bound: closed by the watcher when the bound passes first,
// otherwise when this goes out of scope. Without a watcher (none could be started) the handle is
// only closed here.
class TBoundedRequest {
 public:
  explicit TBoundedRequest(DWORD ms) : st_(new (std::nothrow) TDeadlineState{1, nullptr, nullptr, 0, ms}) {
    if (!st_) return;
    st_->over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!st_->over) return;
    st_->refs = 2;
    const HANDLE watcher =
        CreateThread(nullptr, 64 * 1024, WatchRequest, st_, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (watcher) {
      CloseHandle(watcher);
    } else {
      st_->refs = 1;
    }
  }
  ~TBoundedRequest() {
    if (!st_) {
      if (own_) InternetCloseHandle(own_);
      return;
    }
    if (const HINTERNET h = TakeHandle(st_)) InternetCloseHandle(h);
    if (st_->over) SetEvent(st_->over);
    Release(st_);
  }
  TBoundedRequest(const TBoundedRequest&) = delete;
  TBoundedRequest& operator=(const TBoundedRequest&) = delete;
  // Puts h under the bound; false, h closed, when the bound has passed already.
  bool Hold(HINTERNET h) {
    if (!st_) {
      own_ = h;
      return true;
    }
    st_->handle = h;
    if (!st_->passed) return true;
    if (const HINTERNET mine = TakeHandle(st_)) InternetCloseHandle(mine);
    return false;
  }
  // The handle for the next call; null once the watcher has closed it, and the call then fails.
  HINTERNET get() const { return st_ ? st_->handle : own_; }

 private:
  TDeadlineState* st_;
  HINTERNET own_ = nullptr;
};

// The time-outs on a handle. Set on the session, whose children inherit them on Windows, and on
// the request itself, since some clients (Wine's) read the receive time-out only from there.
void SetTimeouts(HINTERNET handle) {
  const struct {
    DWORD option;
    DWORD ms;
  } waits[] = {{INTERNET_OPTION_CONNECT_TIMEOUT, InetTimeouts.connect_ms},
               {INTERNET_OPTION_SEND_TIMEOUT, InetTimeouts.send_ms},
               {INTERNET_OPTION_RECEIVE_TIMEOUT, InetTimeouts.receive_ms}};
  for (const auto& wait : waits) {
    DWORD ms = wait.ms;
    (void)InternetSetOptionW(handle, wait.option, &ms, sizeof ms);
  }
}

// One message with the error code of the call that just failed; replaces what error held.
void SetError(TStr& error, const char* format, DWORD code) {
  StrAssign(error, TempFormat(format, static_cast<int>(code)));
}

}  // namespace

bool CrackUrl(const char* url, TStr& host, TStr& path, uint16_t& port, bool& secure) {
  char host_text[1024];
  char path_text[16384];
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host_text;
  parts.dwHostNameLength = sizeof(host_text);
  parts.lpszUrlPath = path_text;
  parts.dwUrlPathLength = sizeof(path_text);
  if (!InternetCrackUrlA(url, static_cast<DWORD>(std::strlen(url)), 0, &parts)) {
    const DWORD code = GetLastError();
    DebugTrace("InternetCrackUrl err(%d)\n", static_cast<int>(code));
    SetLastError(code);  // for the caller's message, whatever the trace did
    return false;
  }
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) {
    secure = true;
  } else if (parts.nScheme != INTERNET_SCHEME_HTTP) {
    const DWORD code = GetLastError();
    DebugTrace("Scheme not http/https\n");
    SetLastError(code);
    return false;
  }
  StrAssign(host, host_text);
  StrAssign(path, path_text);
  port = parts.nPort;
  return true;
}

namespace {

int32_t RequestOnThisThread(const char* server, const char* path, const void* body, int32_t length,
                            DynBuf& response, TStr& error, uint32_t options) {
  VBuf answer(kReadStep, kResponseMax);
  TStr host;
  TStr target;
  StrAssign(host, server);
  StrAssign(target, path);
  bool secure = (options & kInetSecure) != 0;
  uint16_t port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (std::strstr(server, "://")) {
    secure = false;
    if (!CrackUrl(server, host, target, port, secure)) {
      SetError(error, "URL parse err %d\n", GetLastError());
      return 0;
    }
  }
  const char* header = (options & kInetFormData) ? kFormHeader : nullptr;
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_CACHE_WRITE;
  if (secure) flags |= INTERNET_FLAG_SECURE;

  // The system's proxy settings; synchronous; bounded waits.
  const TInetHandle internet(
      InternetOpenA(HttpUserAgent(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!internet.get()) {
    SetError(error, "InternetOpen err %d\n", GetLastError());
    return 0;
  }
  SetTimeouts(internet.get());
  if (secure && OsVersion().major >= 10) {
    DWORD protocols = kHttpProtocolFlagHttp2;
    // Older systems (and Wine) refuse it; the request goes on over HTTP/1.1 then.
    (void)InternetSetOptionW(internet.get(), kOptionEnableHttpProtocol, &protocols,
                             sizeof(protocols));
  }
  const TInetHandle connection(InternetConnectA(internet.get(), host.c_str(), port, nullptr,
                                                nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection.get()) {
    SetError(error, "InternetConnect err %d\n", GetLastError());
    return 0;
  }
  // A bound on the whole request: every call that can wait for the server is made on it. After the
  // parents, so that it is closed before them.
  TBoundedRequest request(InetTimeouts.total_ms);
  const HINTERNET opened =
      HttpOpenRequestA(connection.get(), "POST", target.c_str(), "HTTP/1.1", nullptr, nullptr, flags, 0);
  if (!opened) {
    SetError(error, "HttpOpenRequest err %d\n", GetLastError());
    return 0;
  }
  if (!request.Hold(opened)) {
    SetError(error, "HttpOpenRequest err %d\n", ERROR_INTERNET_OPERATION_CANCELLED);
    return 0;
  }
  SetTimeouts(request.get());
  // The start of the body only: it is as long as the dump's encoding.
  const int shown = length < 0 ? 0 : (length < 300 ? length : 300);
  DebugTrace("host=%s path=%s data_len=%d data=%.*s\n", host.c_str(), target.c_str(),
             static_cast<int>(length), shown, static_cast<const char*>(body));
  const char* extra = HttpExtraHeaders();
  if (*extra) {
    (void)HttpAddRequestHeadersA(request.get(), extra, static_cast<DWORD>(-1),
                                 HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
  }
  if (!HttpSendRequestA(request.get(), header, header ? static_cast<DWORD>(std::strlen(header)) : 0,
                        const_cast<void*>(body), length < 0 ? 0 : static_cast<DWORD>(length))) {
    SetError(error, "HttpSendRequest err %d\n", GetLastError());
    return 0;
  }
  DWORD status = 0;
  DWORD status_size = sizeof(status);
  if (!HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                      &status_size, nullptr)) {
    status = 0;
  }
  DebugTrace("status=%d\n", static_cast<int>(status));

  // Every read needs a whole step of room, the last one (which gives 0 bytes) too.
  for (;;) {
    if (answer.size() - answer.used_size() < kReadStep && !answer.Grow(kReadStep)) {
      SetError(error, "vbuf grow err %d\n", GetLastError());
      break;
    }
    DWORD got = 0;
    if (!InternetReadFile(request.get(), answer.buf() + answer.used_size(),
                          answer.size() - answer.used_size(), &got)) {
      SetError(error, "InternetReadFile err %d\n", GetLastError());
      break;
    }
    if (got == 0) {
      const uint32_t used = answer.used_size();
      if (response.Assign(answer.buf(), used + 1)) {
        response.data[used] = 0;
        response.used = used;
      }
      break;
    }
    answer.set_used_size(answer.used_size() + got);
  }
  return static_cast<int32_t>(status);
}

// One request on a thread of its own, with everything it uses: a caller that stops waiting for it
// leaves it the job, which the last of the two to let go frees.
struct TRequestJob {
  volatile LONG refs = 2;
  HANDLE done = nullptr;
  TStr server;
  TStr path;
  DynBuf body;
  int32_t length = 0;
  uint32_t options = 0;
  DynBuf response;
  TStr error;
  int32_t status = 0;
};

void ReleaseJob(TRequestJob* job) {
  if (InterlockedDecrement(&job->refs) != 0) return;
  if (job->done) CloseHandle(job->done);
  delete job;
}

DWORD WINAPI RunJob(void* context) {
  auto* job = static_cast<TRequestJob*>(context);
  job->status = RequestOnThisThread(job->server.c_str(), job->path.c_str(), job->body.data, job->length,
                                    job->response, job->error, job->options);
  SetEvent(job->done);
  ReleaseJob(job);
  return 0;
}

}  // namespace

int32_t InetRequest(const char* server, const char* path, const void* body, int32_t length,
                    DynBuf& response, TStr& error, uint32_t options) {
  // The bound on the whole request is kept by waiting for it on another thread: closing the request
  // handle under a pending call ends it on Windows, but not every client lets go then (Wine's
  // finishes the call). Without that thread (or the memory for the job's copy of the body) the
  // request runs here, bounded only by the handle's closing.
  auto* job = new (std::nothrow) TRequestJob;
  if (job) job->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const bool copied = job && job->done && (length <= 0 || job->body.Assign(body, static_cast<uint32_t>(length)));
  const HANDLE worker = copied ? CreateThread(nullptr, 0, RunJob, job, CREATE_SUSPENDED, nullptr) : nullptr;
  if (!worker) {
    if (job && job->done) CloseHandle(job->done);
    delete job;  // nothing else has it
    return RequestOnThisThread(server, path, body, length, response, error, options);
  }
  StrAssign(job->server, server);
  StrAssign(job->path, path);
  job->length = length;
  job->options = options;
  ResumeThread(worker);
  CloseHandle(worker);
  if (WaitForSingleObject(job->done, InetTimeouts.total_ms) != WAIT_OBJECT_0) {
    SetError(error, "request deadline err %d\n", ERROR_INTERNET_TIMEOUT);
    ReleaseJob(job);
    return 0;
  }
  // The answer changes hands without a copy.
  delete[] response.data;
  response.data = job->response.data;
  response.capacity = job->response.capacity;
  response.used = job->response.used;
  job->response.data = nullptr;
  StrAssign(error, job->error.c_str());
  const int32_t status = job->status;
  ReleaseJob(job);
  return status;
}
