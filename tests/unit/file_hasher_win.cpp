// Windows share modes: a file open for writing elsewhere is not read, and cannot be changed
// while it is read.
#include <windows.h>

#include <vector>

#include "app/read/file_hasher.h"
#include "support/console.h"
#include "test_files.h"

namespace {

TEST(FileHasherWin, FileOpenForWritingIsASharingViolation) {
  TempDir dir;
  const auto path = dir.Write("locked", TestBytes(1000));
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  TFileHasher h;
  ASSERT_EQ(h.SetUp(HashType::XXH3, false, 0, 0), SetUpError::kNone);
  Printed out;
  const size_t shown = path.native().size() - 6;
  EXPECT_FALSE(h.HashFile(path.c_str(), shown));
  CloseHandle(writer);
  EXPECT_TRUE(h.HashFile(path.c_str(), shown));  // free again once the writer is gone
  ASSERT_FALSE(out.lines().empty());
  EXPECT_EQ(out.lines()[0], L"Can't open \"locked\" (32)\n");
  EXPECT_EQ(h.files(), 1u);
}

}  // namespace

namespace {

TEST(TReadSlotWin, EventsMoveWithTheirSlots) {
  std::vector<TReadSlot> slots(1);
  HANDLE first = slots[0].event;
  ASSERT_NE(first, nullptr);
  slots.resize(40);  // growth moves the slots: each event keeps one owner
  EXPECT_EQ(slots[0].event, first);
  for (TReadSlot& s : slots) {
    EXPECT_EQ(reinterpret_cast<OVERLAPPED*>(s.ov.bytes)->hEvent, s.event);
    EXPECT_EQ(WaitForSingleObject(s.event, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // open, not signalled
  }
  TReadSlot moved(std::move(slots[0]));
  EXPECT_EQ(moved.event, first);
  EXPECT_EQ(slots[0].event, nullptr);
  slots.clear();  // the moved-from slot closes nothing
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // auto-reset
}

}  // namespace
