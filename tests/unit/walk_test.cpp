// The walk over made-up listings: the header line of a root directory and of a network path,
// which no listing of this machine's file system can give.
#include <string>
#include <vector>

#include "app/read/file_hasher.h"
#include "app/walk/dir_enum.h"
#include "app/walk/walk.h"
#include "run_fixture.h"
#include "support/globals.h"
#include "support/path.h"
#include "test_files.h"

namespace {

// Every listing holds one file that does not exist, so that the walk prints its header and then
// the file's failure line.
class FakeListing {
 public:
  FakeListing() {
    dir_listing_for_test = [this](const SysChar* dir, const SysChar*, std::vector<FakeDirEntry>* entries) {
      listed.push_back(dir);
      entries->push_back(FakeDirEntry{SYS_TEXT("vorsum-no-such-file"), false});
      return true;
    };
    ResetLastPrintedDir();
  }
  ~FakeListing() {
    dir_listing_for_test = nullptr;
    ResetLastPrintedDir();
    run_failed = false;
  }
  std::vector<SysString> listed;
};

TEST(WalkPath, HeaderShowsTheDirectoryWithoutItsPrefixRootsIncluded) {
  struct Row {
    const SysChar* pattern;  // as the driver hands it over: long-path form, "*" after the directory
    int dirlen;
    int display_offset;
    const SysChar* header;
  };
  const Row rows[] = {
#ifdef _WIN32
      {L"\\\\?\\Z:\\*", 7, 4, L"Z:\\ :\n"},                               // a drive root
      {L"\\\\?\\C:\\dir\\*", 11, 4, L"C:\\dir\\ :\n"},
      {L"\\\\?\\UNC\\server\\share\\*", 21, 7, L"\\server\\share\\ :\n"},  // one leading backslash
      {L"\\\\?\\UNC\\server\\share\\dir\\*", 25, 7, L"\\server\\share\\dir\\ :\n"},
#else
      {"/*", 1, 0, "/ :\n"},  // the root: its text without the separator is empty
      {"/top/*", 5, 0, "/top/ :\n"},
#endif
  };
  TestRun t;
  for (const Row& r : rows) {
    const SysString pattern(r.pattern);
    SCOPED_TRACE(std::string(pattern.begin(), pattern.end()));
    FakeListing listing;
    SysString buf(pattern);
    buf.resize(kPathBufUnits, 0);
    Printed printed;
    EXPECT_TRUE(WalkPath(t.out, &buf[0], r.dirlen, r.display_offset));
    ASSERT_EQ(listing.listed.size(), 1u);
    EXPECT_EQ(listing.listed[0], pattern.substr(0, static_cast<size_t>(r.dirlen)));
    ASSERT_GE(printed.lines().size(), 2u);
    EXPECT_EQ(printed.lines()[0], r.header);
    // The same directory again, as the next argument: no second header.
    printed.Take();
    buf = pattern;
    buf.resize(kPathBufUnits, 0);
    EXPECT_TRUE(WalkPath(t.out, &buf[0], r.dirlen, r.display_offset));
    ASSERT_EQ(printed.lines().size(), 1u);
    EXPECT_NE(printed.lines()[0], r.header);
  }
}

}  // namespace
