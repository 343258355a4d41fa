// The status line on a Windows console, through a fake console that records each call: what is
// drawn and erased with the console functions, and no terminal at all when standard error is a
// file or a pipe.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/progress/progress.h"
#include "app/progress/progress_win.h"

namespace {

// The fake console: a screen buffer 100 columns wide with a window of 80, the cursor at row 7.
struct FakeConsole {
  static std::vector<std::wstring> calls;
  static bool error_is_console, output_is_console, output_is_pipe;
  static COORD cursor;

  static HANDLE WINAPI StdHandle(DWORD which) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(which == STD_ERROR_HANDLE ? 2 : 1));
  }
  static BOOL WINAPI Mode(HANDLE h, LPDWORD mode) {
    *mode = 3;
    return h == StdHandle(STD_ERROR_HANDLE) ? error_is_console : output_is_console;
  }
  static DWORD WINAPI Type(HANDLE h) {
    return h == StdHandle(STD_OUTPUT_HANDLE) && output_is_pipe ? FILE_TYPE_PIPE : FILE_TYPE_CHAR;
  }
  static BOOL WINAPI Info(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO info) {
    calls.push_back(L"info");
    *info = CONSOLE_SCREEN_BUFFER_INFO{};
    info->dwSize = COORD{100, 300};
    info->dwCursorPosition = cursor;
    info->srWindow = SMALL_RECT{0, 0, 79, 24};
    return TRUE;
  }
  static BOOL WINAPI Write(HANDLE h, const VOID* text, DWORD n, LPDWORD written, LPVOID) {
    calls.push_back(L"write " + std::to_wstring(reinterpret_cast<intptr_t>(h)) + L" " +
                    std::wstring(static_cast<const wchar_t*>(text), n));
    cursor.X = static_cast<SHORT>(cursor.X + n);
    *written = n;
    return TRUE;
  }
  static BOOL WINAPI Move(HANDLE, COORD to) {
    calls.push_back(L"move " + std::to_wstring(to.X) + L"," + std::to_wstring(to.Y));
    cursor = to;
    return TRUE;
  }
  static BOOL WINAPI Fill(HANDLE, WCHAR c, DWORD n, COORD at, LPDWORD written) {
    calls.push_back(L"fill '" + std::wstring(1, c) + L"' " + std::to_wstring(n) + L" at " + std::to_wstring(at.X) +
                    L"," + std::to_wstring(at.Y));
    *written = n;
    return TRUE;
  }
};
std::vector<std::wstring> FakeConsole::calls;
bool FakeConsole::error_is_console = true;
bool FakeConsole::output_is_console = true;
bool FakeConsole::output_is_pipe = false;
COORD FakeConsole::cursor = {0, 7};

// Puts the fake console in place for one test and the system's back after it.
class ProgressConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = progress_console_calls;
    progress_console_calls = {FakeConsole::StdHandle, FakeConsole::Mode, FakeConsole::Info,
                              FakeConsole::Write,     FakeConsole::Move, FakeConsole::Fill,
                              FakeConsole::Type};
    FakeConsole::calls.clear();
    FakeConsole::error_is_console = FakeConsole::output_is_console = true;
    FakeConsole::output_is_pipe = false;
    FakeConsole::cursor = COORD{0, 7};
  }
  void TearDown() override { progress_console_calls = saved_; }

 private:
  ProgressConsoleCalls saved_{};
};

TEST_F(ProgressConsole, DrawsAndErasesWithConsoleFunctionsOnly) {
  const std::unique_ptr<ProgressTerminal> t = OpenProgressTerminal();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->OutputShares());
  FakeConsole::calls.clear();
  EXPECT_EQ(t->Width(), 80);  // the window's, not the buffer's
  FakeConsole::calls.clear();

  // The line goes to the start of the cursor's row; what a longer line left after it is blanked.
  FakeConsole::cursor = COORD{12, 7};
  t->Draw(L"1 file, 2.0 KiB");
  const std::vector<std::wstring> drawn = {L"info", L"move 0,7", L"write 2 1 file, 2.0 KiB", L"info",
                                           L"fill ' ' 85 at 15,7"};
  EXPECT_EQ(FakeConsole::calls, drawn);

  // Erased: the whole row blanked and the cursor at its start, where the next text goes.
  FakeConsole::calls.clear();
  t->Erase();
  const std::vector<std::wstring> erased = {L"info", L"fill ' ' 100 at 0,7", L"move 0,7"};
  EXPECT_EQ(FakeConsole::calls, erased);
  EXPECT_EQ(FakeConsole::cursor.X, 0);
  EXPECT_EQ(FakeConsole::cursor.Y, 7);
}

TEST_F(ProgressConsole, NoTerminalWhenStandardErrorIsNoConsole) {
  FakeConsole::error_is_console = false;
  EXPECT_FALSE(OpenProgressTerminal());
  EXPECT_TRUE(FakeConsole::calls.empty());  // nothing was drawn or asked of a console

  // Output to a file or pipe while standard error is a console: only standard error's texts pass.
  FakeConsole::error_is_console = true;
  FakeConsole::output_is_console = false;
  const std::unique_ptr<ProgressTerminal> t = OpenProgressTerminal();
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->OutputShares());
  EXPECT_FALSE(t->OutputIsPipe());

  // Output to a pipe (or a socket, which the system types alike): said, for the choice of the line.
  FakeConsole::output_is_pipe = true;
  const std::unique_ptr<ProgressTerminal> piped = OpenProgressTerminal();
  ASSERT_TRUE(piped);
  EXPECT_TRUE(piped->OutputIsPipe());
}

TEST(Progress, FitNameGivesACombiningMarkACellOnTheConsole) {
  // The console draws every unit in a cell of its own: "e" and its accent take two.
  const std::wstring name = L"e\x0301" L"t\x0301" L"e.txt";
  EXPECT_EQ(FitName(name, 9), name);
  EXPECT_EQ(FitName(name, 7), std::wstring(L"e\x0301...xt"));
}

TEST(Progress, FitNameShowsLoneSurrogatesAsQuestionMarks) {
  const wchar_t name[] = {L'a', 0xD800, L'b', 0xDC00, L'c', 0xD83D, 0xDE00, 0};  // the last pair is whole
  EXPECT_EQ(FitName(name, 40), std::wstring(L"a?b?c\xD83D\xDE00"));
}

TEST(ProgressConsoleReal, NoTerminalOnAFileOrPipe) {
  // The tests run with standard error on a pipe or a file (the test runner reads it).
  const DWORD type = GetFileType(GetStdHandle(STD_ERROR_HANDLE));
  if (type != FILE_TYPE_PIPE && type != FILE_TYPE_DISK) GTEST_SKIP() << "standard error is not redirected";
  EXPECT_FALSE(OpenProgressTerminal());
  TProgress progress(OpenProgressTerminal(), 2);
  EXPECT_EQ(progress.slot(0), nullptr);
}

}  // namespace
