// Windows start-up: system libraries by full path (through a stand-in loader where the real one
// cannot be made to fail), the version captured before main, the hardened search order.
#include <windows.h>

#include <gtest/gtest.h>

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

TEST(InitProcessOnce, HardenedSearchOrderLeavesThePlantingTargetsUnloaded) {
  // urlmon and sspicli are the two of the five that every system (and Wine) has.
  const wchar_t* const names[] = {L"urlmon.dll", L"sspicli.dll"};
  for (const wchar_t* name : names) {
    if (GetModuleHandleW(name)) GTEST_SKIP() << "already loaded before the set-up";
  }
  ASSERT_TRUE(TSetDefaultDllDirectories()) << "this system lacks SetDefaultDllDirectories";
  InitProcessOnce();
  EXPECT_TRUE(IsProcessInitialized());
  for (const wchar_t* name : names) EXPECT_EQ(GetModuleHandleW(name), nullptr);
}

}  // namespace
