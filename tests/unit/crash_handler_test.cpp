// Crash handler set-up: report paths, the system text, and the scan of an executable file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "app/driver.h"
#include "crash/crash_handler.h"
#include "digest/message_digest.h"
#include "support/globals.h"
#include "test_files.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

SysString Joined(const SysChar* dir, const SysChar* name, int cap = 260) {
  std::unique_ptr<SysChar[]> p(JoinReportPath(dir, name, cap));
  return p ? SysString(p.get()) : SysString(SYS_TEXT("<none>"));
}

// XXH3-128 in its canonical form, straight from the library.
std::string Xxh3Hex(const std::vector<uint8_t>& data) {
  // The canonical form has a fixed byte order, high byte first, so the hex text does not depend on
  // the machine. Its 16 bytes give 32 digits.
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits(data.data(), data.size()));
  std::string s;
  for (unsigned char b : c.digest) s += "0123456789abcdef"[b >> 4], s += "0123456789abcdef"[b & 15];
  return s;
}

}  // namespace

TEST(CrashHandler, ReportPathsHaveExactlyOneSeparator) {
#ifdef _WIN32
  EXPECT_EQ(Joined(L"C:\\Temp\\", L"vorsum_exception.log"), L"C:\\Temp\\vorsum_exception.log");
  EXPECT_EQ(Joined(L"C:\\Temp", L"vorsum_exception.log"), L"C:\\Temp\\vorsum_exception.log");
#else
  EXPECT_EQ(Joined("/tmp/", "vorsum_exception.log"), "/tmp/vorsum_exception.log");
  EXPECT_EQ(Joined("/tmp", "vorsum_exception.log"), "/tmp/vorsum_exception.log");
#endif
  // No directory, or a path that would not fit: no report path at all.
  EXPECT_EQ(Joined(SYS_TEXT(""), SYS_TEXT("x.log")), SYS_TEXT("<none>"));
  // "abcd", a separator and "x.log" make 4 + 1 + 5 = 10 units, and the terminator needs one more.
  // A capacity of 10 is therefore refused and 11 is the least that works.
  EXPECT_EQ(Joined(SYS_TEXT("abcd"), SYS_TEXT("x.log"), 10), SYS_TEXT("<none>"));
  EXPECT_EQ(Joined(SYS_TEXT("abcd"), SYS_TEXT("x.log"), 11).size(), 10u);
}

TEST(CrashHandler, OsInfoHasSixLowerCaseHexFields) {
  char buf[1024];
  // 19045 is 0x4a65. Fields are padded to two digits, as 10 becomes "0a", and wider ones are shown
  // whole, as 0x100 becomes "100".
  const uint32_t fields[6] = {10, 0, 19045, 0, 0, 0x100};
  FormatOsInfo(buf, sizeof buf, fields);
  EXPECT_STREQ(buf, "0a/00/4a65/00/00/100");
}

TEST(CrashHandler, ScanGivesSizeDigestAndTimeOrZerosWhenTheFileCannotBeMapped) {
  TempDir dir;
  const std::vector<uint8_t> data = TestBytes(300001);
  dir.Write("empty", {});
  const TExeFacts facts = ScanExecutable(dir.Write("prog", data).native().c_str());
  EXPECT_EQ(facts.size, 300001u);
  EXPECT_EQ(std::string(facts.digest), Xxh3Hex(data));
  // The file was written a moment ago, so a recent year shows that its time was really read and
  // converted.
  EXPECT_GE(facts.time.year, 2020);

  // An empty file cannot be mapped, a missing one not opened: "00", size 0, time all zero.
  for (const char* name : {"empty", "missing"}) {
    SCOPED_TRACE(name);
    // "empty" was created above with no bytes, while "missing" was not created at all; both
    // failures must give the same facts.
    const TExeFacts none = ScanExecutable((dir.path() / name).native().c_str());
    EXPECT_STREQ(none.digest, "00");
    EXPECT_EQ(none.size, 0u);
    EXPECT_EQ(none.time.year + none.time.month + none.time.day + none.time.second, 0);
  }
}

TEST(CrashHandler, InstalledHandlerKnowsItsOwnExecutable) {
  const SysString path = OwnExePath();
#ifdef _WIN32
  EXPECT_NE(path.find(L"unit_tests.exe"), SysString::npos);
#else
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "unit_tests");
#endif
  EXPECT_EQ(OwnExePath(), OwnExePath());  // computed once and kept
  EXPECT_FALSE(IsOwnExeSigned());         // a test build carries no signature

  InstallExceptionHandler(SYS_TEXT("Vorsum ver5.3.0"));
  const TExceptionState& st = ExceptionState;
  EXPECT_STREQ(st.titleUtf8, "Vorsum ver5.3.0");
  EXPECT_STREQ(st.version, "5.3.0");
  // regex_match covers the whole string: five fields that end in a slash and a sixth without one,
  // each of at least two lower-case hex digits.
  EXPECT_TRUE(std::regex_match(st.osInfo, std::regex("([0-9a-f]{2,}/){5}[0-9a-f]{2,}")));
  EXPECT_NE(st.moduleBase, 0u);
  // The digest kept by the process is compared with a fresh scan of the same file.
  EXPECT_STREQ(SelfDigest(), ScanExecutable(OwnExePath()).digest);
  // A scan that worked gives 32 digits, one that failed gives just "00".
  EXPECT_EQ(std::strlen(SelfDigestText), 32u);
  EXPECT_GT(st.exeSize, 0u);
#ifdef _WIN32
  EXPECT_EQ(st.dumpType, 6693u);
  EXPECT_EQ(SysString(st.dumpPath), SysString(st.tempDir) + L"vorsum_exception.dmp");
  EXPECT_EQ(SysString(st.logPath), SysString(st.tempDir) + L"vorsum_exception.log");
  const SysString notice = st.noticeFormat;
  EXPECT_NE(notice.find(L"to crash-reports@"), SysString::npos);
#else
  EXPECT_EQ(st.dumpType, 0u);
  EXPECT_EQ(st.dumpPath, nullptr);
  // The separator is expected only where the directory does not already end in one, the rule that
  // the path test above checks.
  EXPECT_EQ(SysString(st.logPath), SysString(st.tempDir) + (SysString(st.tempDir).back() == '/' ? "" : "/") +
                                       "vorsum_exception.log");
#endif
}

TEST(CrashHandler, BuildReportShowsTheSelfDigestOr00WhenTheExecutableCannotBeMapped) {
  // The facts about the executable are shared by the whole process, so the test scans afresh
  // instead of relying on what an earlier test left there.
  ScanOwnExecutable();
  const std::string digest = SelfDigest();
  ASSERT_EQ(digest.size(), 32u);
  auto report = [] {
    const SysString r = BuildReport();
    return std::string(r.begin(), r.end());  // the report is ASCII
  };
  EXPECT_NE(report().find("    xxh3 : " + digest + "\n"), std::string::npos) << report();

  TempDir dir;
  // Facts of a file that cannot be mapped replace the real ones, which makes the report show "00"
  // without touching the running executable.
  StoreExeFacts(ScanExecutable(dir.Write("empty", {}).native().c_str()));
  EXPECT_NE(report().find("    xxh3 : 00\n"), std::string::npos) << report();
  EXPECT_EQ(ExceptionState.exeSize, 0u);
  // Puts the real facts back for whatever runs later in this process; the digest must be the one
  // seen at the start.
  ScanOwnExecutable();
  EXPECT_EQ(SelfDigest(), digest);
}
