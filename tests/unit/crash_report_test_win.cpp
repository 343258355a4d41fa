// The folder reveal of a crash report: which files the shell is asked to select, and which of its
// answers count as a shown folder.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crash/crash_handler.h"
#include "crash/crash_report_win.h"
#include "test_files.h"

namespace {

std::vector<std::wstring> selected;
UINT selected_count = 0;
HRESULT shell_answer = S_OK;

void Touch(const std::wstring& path) { std::ofstream(std::filesystem::path(path)).put('x'); }

HRESULT RecordSelection(const void*, UINT count, const void* const* items, DWORD) {
  selected_count = count;
  for (UINT k = 0; k < count; ++k) {
    wchar_t path[MAX_PATH] = L"-";
    if (items[k] && !SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(items[k]), path)) path[0] = L'?';
    selected.push_back(path);
  }
  return shell_answer;
}

// The reveal pointed at a folder of the test, the shell replaced by a recorder.
class Reveal : public testing::Test {
 protected:
  void SetUp() override {
    (void)CoInitialize(nullptr);
    saved_dir_ = ExceptionState.tempDir;
    CrashReportHooksForTest.open_folder = RecordSelection;
    selected.clear();
    shell_answer = S_OK;
  }
  void TearDown() override {
    ExceptionState.tempDir = saved_dir_;
    CrashReportHooksForTest.open_folder = nullptr;
  }
  // Sets the report folder, as the system gives it: with a final separator.
  std::wstring UseFolder(const std::wstring& dir) {
    folder_ = dir + L"\\";
    ExceptionState.tempDir = folder_.data();
    return folder_;
  }

  TempDir tmp_;

 private:
  SysChar* saved_dir_ = nullptr;
  std::wstring folder_;
};

}  // namespace

// The shell gets only the items that could be made, and their count: no empty entries for a name
// left out, too long or of a file that is not there.
TEST_F(Reveal, OnlyItemsThatCouldBeMadeReachTheShell) {
  const std::wstring dir = UseFolder(tmp_.path().wstring());
  const int d = static_cast<int>(dir.size());
  ASSERT_LT(d, 150);
  // Folder length + name length + 2: 259 is selected, 260 is not.
  const std::wstring fits(257 - d, L'f'), reaches(258 - d, L'r');
  for (const std::wstring& name : {fits, reaches}) Touch(dir + name);
  Touch(dir + L"vorsum_exception.log");
  const wchar_t* names[] = {reaches.c_str(), nullptr, fits.c_str(), L"missing.dmp", L"vorsum_exception.log"};
  EXPECT_TRUE(RevealInFolder(names, 5));
  EXPECT_EQ(selected, (std::vector<std::wstring>{dir + fits, dir + L"vorsum_exception.log"}));
  EXPECT_EQ(selected_count, 2u);
}

TEST_F(Reveal, ShellAnswersThatCountAsShown) {
  const std::wstring dir = UseFolder(tmp_.path().wstring());
  Touch(dir + L"vorsum_exception.log");
  const wchar_t* names[] = {L"vorsum_exception.log"};
  // E_INVALIDARG: the shell could not select an item, yet opened the folder.
  const struct {
    HRESULT answer;
    bool shown;
  } cases[] = {{S_OK, true}, {S_FALSE, true}, {E_INVALIDARG, true}, {E_FAIL, false}, {E_OUTOFMEMORY, false}};
  for (const auto& c : cases) {
    shell_answer = c.answer;
    EXPECT_EQ(RevealInFolder(names, 1), c.shown) << std::hex << c.answer;
  }
}

TEST_F(Reveal, NoFolderNoWindow) {
  UseFolder(tmp_.path().wstring() + L"\\missing");
  const wchar_t* names[] = {L"vorsum_exception.log"};
  EXPECT_FALSE(RevealInFolder(names, 1));
  EXPECT_TRUE(selected.empty());
}

namespace {

HANDLE box_release = nullptr;

// A box the user never answers (until the test lets it go): its thread ends with IDYES then.
int UnansweredBox(const wchar_t*, const wchar_t*) {
  WaitForSingleObject(box_release, INFINITE);
  return IDYES;
}

DWORD WINAPI Ask(void*) { return static_cast<DWORD>(AskInThread(L"notice")); }

}  // namespace

// The user's answer has a bound of its own: a notice nobody answers counts as No, and the report
// goes on (the folder opens, the process ends) instead of keeping the crashed process for good.
// The asking runs on a thread of its own whose wait is bounded, so a notice wait without a bound
// fails the test instead of holding it.
TEST(Notice, AnAnswerThatNeverComesCountsAsNo) {
  box_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const TReportDeadlines saved = ReportDeadlines;
  ReportDeadlines.notice_ms = 300;
  CrashReportHooksForTest.notice_box = UnansweredBox;
  const HANDLE asking = CreateThread(nullptr, 0, Ask, nullptr, 0, nullptr);
  ASSERT_NE(asking, nullptr);
  const DWORD waited = WaitForSingleObject(asking, 20000);
  DWORD answer = 1;
  GetExitCodeThread(asking, &answer);
  SetEvent(box_release);
  if (waited != WAIT_OBJECT_0) WaitForSingleObject(asking, INFINITE);
  CloseHandle(asking);
  CrashReportHooksForTest.notice_box = nullptr;
  ReportDeadlines = saved;
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the notice wait has no bound";
  EXPECT_EQ(answer, 0u);
}

// The system gives the filter of a stack overflow only the stack kept back beforehand: set-up
// keeps it on its thread. (Wine runs no filter after a stack overflow at all, so the report itself
// cannot be shown there; the reserve can.)
TEST(CrashReportSetUp, KeepsStackBackForTheReportOfAStackOverflow) {
  InstallExceptionHandler(L"Vorsum ver5.3.0");
  using TGuarantee = BOOL(WINAPI*)(ULONG*);
  const auto guarantee = reinterpret_cast<TGuarantee>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadStackGuarantee")));
  ASSERT_NE(guarantee, nullptr);
  ULONG kept = 0;  // asks for nothing more: the answer is what is kept now
  ASSERT_TRUE(guarantee(&kept));
  EXPECT_GE(kept, 128u * 1024u);
}
