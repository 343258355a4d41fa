// Console output on Windows, checked byte for byte from outside: the probe program runs with its
// standard output on a disk file, a pipe, the null device and a file it may not write.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/console.h"

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.h_;
      other.h_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

class TempFile {
 public:
  TempFile() {
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"vrs", 0, name);
    path_ = name;
  }
  ~TempFile() { DeleteFileW(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const wchar_t* path() const { return path_.c_str(); }

 private:
  std::wstring path_;
};

SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

HANDLE OpenInheritable(const wchar_t* path, DWORD access, DWORD creation) {
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, creation,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string ReadToEnd(HANDLE h) {
  std::string s;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
  return s;
}

// Starts the probe (beside this test program) with its standard output on out and its standard
// error on err, then closes out here, so that a pipe reaches its end when the probe ends. Drains
// pipe_read, when given, while the probe runs. Gives the exit code, or -1 when the probe could
// not be started.
long RunProbe(Handle& out, HANDLE err, HANDLE pipe_read, std::string* piped) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring probe = self;
  probe.erase(probe.find_last_of(L"\\/") + 1);
  probe += L"console_probe.exe";
  std::wstring cmd = L"\"" + probe + L"\" full counts";

  Handle nul(OpenInheritable(L"NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.get();
  si.hStdOutput = out.get();
  si.hStdError = err;
  PROCESS_INFORMATION pi = {};
  const BOOL started = CreateProcessW(probe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &si, &pi);
  out.reset();
  if (!started) return -1;
  Handle process(pi.hProcess), thread(pi.hThread);
  if (pipe_read) *piped = ReadToEnd(pipe_read);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<long>(code);
}

std::string Expected(const char* eol, const char* redirection) {
  return std::string("h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC" "42") + eol + "crlf\r\nend" + eol +
         redirection + eol + "pair \xF0\x9F\x98\x80" + eol + std::string(70000, 'x') + eol;
}

// The probe's report of how its writes went out (console texts, refused texts, plain UTF-8 bytes,
// expanded bytes), as it prints it.
std::string Counts(size_t console, size_t refused, size_t plain, size_t crlf) {
  return "console=" + std::to_string(console) + " refused=" + std::to_string(refused) +
         " plain=" + std::to_string(plain) + " crlf=" + std::to_string(crlf) + "\n";
}

enum class Target { kDiskFile, kPipe, kNullDevice, kReadOnlyFile };

// Exit code 3 tells that the probe saw a write fail. No byte-order mark: the bytes are compared
// from the first one. Where nothing can be read back, the probe's counts show what its writes did:
// the null device refuses each of the five texts at the console call, and takes every byte of
// them, unexpanded, through the plain write (its line's "own=" value has one digit either way).
TEST(ConsoleProbe, OutputTakesTheFormOfItsTarget) {
  struct Row {
    const char* name;
    Target target;
    long exit_code;
    std::string bytes;   // what arrives, where it can be read back
    std::string counts;  // the probe's own report
  };
  const std::string disk = Expected("\r\n", "disk=1 any=1 own=0");
  const std::string piped = Expected("\n", "disk=0 any=1 own=0");
  const size_t plain_for_nul = Expected("\n", "disk=0 any=0 own=0").size();
  const Row rows[] = {
      {"disk file: UTF-8, CR LF", Target::kDiskFile, 0, disk, Counts(0, 0, 0, disk.size())},
      {"pipe: UTF-8, bare LF", Target::kPipe, 0, piped, Counts(0, 0, piped.size(), 0)},
      {"null device: console write fails, UTF-8 goes out", Target::kNullDevice, 0, "",
       Counts(0, 5, plain_for_nul, 0)},
      {"file it may not write", Target::kReadOnlyFile, 3, "", Counts(0, 0, 0, 0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempFile file, report;
    Handle err(OpenInheritable(report.path(), GENERIC_WRITE, CREATE_ALWAYS));
    Handle out, readback;
    std::string got;
    long code = -1;
    switch (r.target) {
      case Target::kDiskFile:
        out = Handle(OpenInheritable(file.path(), GENERIC_WRITE, CREATE_ALWAYS));
        code = RunProbe(out, err.get(), nullptr, nullptr);
        readback = Handle(OpenInheritable(file.path(), GENERIC_READ, OPEN_EXISTING));
        got = ReadToEnd(readback.get());
        break;
      case Target::kPipe: {
        HANDLE rd = nullptr, wr = nullptr;
        ASSERT_TRUE(CreatePipe(&rd, &wr, &inheritable, 0));
        readback = Handle(rd);
        out = Handle(wr);
        SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
        code = RunProbe(out, err.get(), readback.get(), &got);
        break;
      }
      case Target::kNullDevice:
        out = Handle(OpenInheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING));
        code = RunProbe(out, err.get(), nullptr, nullptr);
        break;
      case Target::kReadOnlyFile:
        out = Handle(OpenInheritable(file.path(), GENERIC_READ, OPEN_EXISTING));
        code = RunProbe(out, err.get(), nullptr, nullptr);
        break;
    }
    EXPECT_EQ(code, r.exit_code);
    EXPECT_EQ(got, r.bytes);
    err.reset();
    Handle counts(OpenInheritable(report.path(), GENERIC_READ, OPEN_EXISTING));
    std::string reported = ReadToEnd(counts.get());
    reported.erase(std::remove(reported.begin(), reported.end(), '\r'), reported.end());  // text mode
    EXPECT_EQ(reported, r.counts);
  }
}

}  // namespace
