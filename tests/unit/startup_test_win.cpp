// Windows start-up: system libraries by full path (through a stand-in loader where the real one
// cannot be made to fail), the version captured before main, the hardened search order.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/os_version.h"
#include "support/startup.h"
#include "support/startup_win.h"
#include "support/trace.h"

namespace {

// Puts the stand-ins in place for one test and removes them on every way out.
class Seams {
 public:
  explicit Seams(const wchar_t* system_dir) {
    system_dir_for_test = system_dir;
    trace_capture_for_test = [this](const char* line) { traces.push_back(line); };
  }
  ~Seams() {
    system_dir_for_test = nullptr;
    load_library_for_test = nullptr;
    trace_capture_for_test = nullptr;
  }
  Seams(const Seams&) = delete;
  Seams& operator=(const Seams&) = delete;

  std::vector<std::string> traces;
};

// The stand-in loader: records each path and fails for the one name set as missing.
std::vector<std::wstring> loaded;
std::wstring missing;
HMODULE FakeLoad(const wchar_t* path) {
  loaded.push_back(path);
  const std::wstring p = path;
  if (!missing.empty() && p.size() >= missing.size() &&
      p.compare(p.size() - missing.size(), missing.size(), missing) == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return GetModuleHandleW(nullptr);
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(PreloadSystemDlls, FiveByFullPathInOrderAMissingOneTracedOnce) {
  Seams seams(L"C:\\Windows\\system32");
  load_library_for_test = FakeLoad;
  loaded.clear();
  missing = L"\\cscapi.dll";
  PreloadSystemDlls();
  const std::vector<std::wstring> expected = {
      L"C:\\Windows\\system32\\iertutil.dll", L"C:\\Windows\\system32\\cryptbase.dll",
      L"C:\\Windows\\system32\\urlmon.dll", L"C:\\Windows\\system32\\cscapi.dll",
      L"C:\\Windows\\system32\\SspiCli.dll"};
  EXPECT_EQ(loaded, expected);
  ASSERT_EQ(seams.traces.size(), 1u);
  EXPECT_TRUE(EndsWith(seams.traces[0], "]: TLoadLibraryW err=126\n")) << seams.traces[0];
}

TEST(TLoadSystemDll, OneBackslashBetweenDirectoryAndName) {
  struct Row {
    const wchar_t* dir;
    const wchar_t* path;  // null: nothing is loaded
  };
  const Row rows[] = {
      {L"C:\\Windows\\system32", L"C:\\Windows\\system32\\urlmon.dll"},
      {L"C:\\Windows\\system32\\", L"C:\\Windows\\system32\\urlmon.dll"},
      {L"C:\\", L"C:\\urlmon.dll"},
      {L"", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "dir " << r.dir);
    Seams seams(r.dir);
    load_library_for_test = FakeLoad;
    loaded.clear();
    missing.clear();
    const HMODULE module = TLoadSystemDll(L"urlmon.dll");
    if (r.path) {
      EXPECT_EQ(module, GetModuleHandleW(nullptr));
      EXPECT_EQ(loaded, std::vector<std::wstring>{r.path});
    } else {
      EXPECT_EQ(module, nullptr);
      EXPECT_TRUE(loaded.empty());
    }
    EXPECT_TRUE(seams.traces.empty());
  }
}

TEST(TLoadSystemDll, RealLoaderFromTheRealSystemDirectory) {
  wchar_t dir[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(dir, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(GetSystemDir()), dir);

  Seams seams(nullptr);
  EXPECT_EQ(TLoadSystemDll(L"kernel32.dll"), GetModuleHandleW(L"kernel32.dll"));
  EXPECT_TRUE(seams.traces.empty());
  EXPECT_EQ(TLoadSystemDll(L"vorsum-no-such-library.dll"), nullptr);
  ASSERT_EQ(seams.traces.size(), 1u);
  EXPECT_TRUE(EndsWith(seams.traces[0], "]: TLoadLibraryW err=126\n")) << seams.traces[0];
}

TEST(OsVersion, CapturedBeforeMainAsTheSystemReportsIt) {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ASSERT_TRUE(GetVersionExA(&v));
#pragma GCC diagnostic pop
  EXPECT_EQ(OsVersion().major, v.dwMajorVersion);
  EXPECT_EQ(OsVersion().minor, v.dwMinorVersion);
  EXPECT_EQ(OsVersion().build, v.dwBuildNumber);
  EXPECT_NE(OsVersion().major, 0u);
}

// A copy of the start-up probe in a folder of its own, with a stand-in for a planted library
// beside it; removed with everything in it afterwards.
class ProbeFolder {
 public:
  ProbeFolder() {
    wchar_t temp[MAX_PATH], self[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir_ = std::wstring(temp) + L"vorsum-startup-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir_.c_str(), nullptr);
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring built = self;
    built.erase(built.find_last_of(L"\\/") + 1);
    ok_ = CopyFileW((built + L"startup_probe.exe").c_str(), probe().c_str(), FALSE) &&
          CopyFileW((built + L"vorsum_planted.dll").c_str(), (dir_ + L"\\vorsum_planted.dll").c_str(), FALSE);
  }
  ~ProbeFolder() {
    DeleteFileW(probe().c_str());
    DeleteFileW((dir_ + L"\\vorsum_planted.dll").c_str());
    RemoveDirectoryW(dir_.c_str());
  }
  ProbeFolder(const ProbeFolder&) = delete;
  ProbeFolder& operator=(const ProbeFolder&) = delete;
  bool ok() const { return ok_; }
  std::wstring probe() const { return dir_ + L"\\startup_probe.exe"; }

  // Runs the probe; gives its standard output, or an empty text when it could not run.
  std::string Run() const {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &inheritable, 0)) return "";
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdOutput = wr;
    PROCESS_INFORMATION pi = {};
    std::wstring cmd = L"\"" + probe() + L"\"";
    const BOOL started = CreateProcessW(probe().c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        dir_.c_str(), &si, &pi);
    CloseHandle(wr);
    std::string out;
    if (started) {
      char buf[512];
      DWORD n = 0;
      while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
      WaitForSingleObject(pi.hProcess, INFINITE);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    CloseHandle(rd);
    return out;
  }

 private:
  std::wstring dir_;
  bool ok_ = false;
};

// In a fresh process (in this one an earlier test may have run the set-up already), the set-up
// runs its body once however often it is called, and hardens the search order itself: a library
// planted beside the program is found before it and not after, the system directory still is,
// and none of the libraries that the unhardened fallback pre-loads is loaded.
TEST(InitProcessOnce, InAFreshProcessHardensTheSearchOrderOnce) {
  ASSERT_NE(GetProcAddress(GetModuleHandleW(L"kernel32"), "SetDefaultDllDirectories"), nullptr)
      << "this system lacks SetDefaultDllDirectories";
  ProbeFolder folder;
  ASSERT_TRUE(folder.ok());
  std::string report = folder.Run();
  report.erase(std::remove(report.begin(), report.end(), '\r'), report.end());  // text mode
  EXPECT_EQ(report,
            "initialized_before=0 planted_before=1 initialized=1 planted_after=0 system_after=1 "
            "com_once=1 preloaded=0\n");
}

}  // namespace
