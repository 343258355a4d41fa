// The walk over names that end in half a surrogate pair: the unit is dropped before the file is
// opened, and messages show the shorter name. No file system under Wine holds such a name, so the
// enumeration hands the walk one: a real file whose name ends in '~' is presented with that unit
// turned into a high surrogate.
#include <windows.h>

#include <memory>
#include <string>

#include "app/read/file_hasher.h"
#include "app/walk/dir_enum.h"
#include "app/walk/walk.h"
#include "run_fixture.h"
#include "support/globals.h"
#include "support/path.h"
#include "test_files.h"

namespace {

// Presents every entry name ending in '~' with that unit replaced, for as long as it lives.
class LastUnitBecomes {
 public:
  explicit LastUnitBecomes(wchar_t unit) {
    dir_entry_name_for_test = [unit](wchar_t* name) {
      const size_t n = wcslen(name);
      if (n > 0 && name[n - 1] == L'~') name[n - 1] = unit;
    };
  }
  ~LastUnitBecomes() { dir_entry_name_for_test = nullptr; }
  LastUnitBecomes(const LastUnitBecomes&) = delete;
  LastUnitBecomes& operator=(const LastUnitBecomes&) = delete;
};

std::wstring Xxh3Line(const std::vector<uint8_t>& data, const std::wstring& name) {
  TMessageDigest md(HashType::XXH3);
  md.Update(data.data(), data.size());
  uint8_t out[kMaxDigestSize];
  md.Final(out);
  wchar_t hex[2 * kMaxDigestSize + 1];
  BinToHexW(out, 16, hex);
  return L"  xxh3 <" + std::wstring(hex) + L">: " + name + L"\n";
}

TEST(WalkPathWin, AFinalHighSurrogateIsDroppedBeforeTheOpen) {
  const std::vector<uint8_t> data = {'s', 'u', 'r'};
  struct Row {
    const char* what;
    std::wstring on_disk;  // the name the file system holds
    std::wstring shown;    // the line the walk prints for it, after the header
  };
  const Row rows[] = {
      {"high surrogate last: the shorter name is opened, and is not there", L"hs~", L"Can't open \"hs\" (2)\n"},
      {"a whole pair last: kept, and hashed", L"pl\U0001F600", Xxh3Line(data, L"pl\U0001F600")},
      {"plain name", L"ok", Xxh3Line(data, L"ok")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir dir;
    {
      const std::filesystem::path file = dir.path() / r.on_disk;
      std::ofstream f(file, std::ios::binary);
      f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    ASSERT_TRUE(std::filesystem::exists(dir.path() / r.on_disk));
    TestRun t;
    const std::wstring folder = dir.path().native() + L"\\";
    const std::wstring pattern = folder + L"*";
    std::unique_ptr<wchar_t[]> path(new wchar_t[kPathBufUnits]);
    CopyBounded(path.get(), pattern.c_str(), kPathMax);
    ResetLastPrintedDir();
    LastUnitBecomes high(static_cast<wchar_t>(0xD800));
    Printed out;
    EXPECT_TRUE(WalkPath(t.out, path.get(), static_cast<int>(folder.size()), 0));
    EXPECT_EQ(out.Take(), folder + L" :\n" + r.shown);
  }
  run_failed = false;
}

}  // namespace
