// The status line on a Windows console, through the console functions every system the builds
// load on has (no escape sequences, which older consoles print as they are): the line is written
// at the start of the cursor's row and the rest of the row blanked.
#include "app/progress/progress_win.h"

#include <cwchar>

#include "app/progress/progress.h"

ProgressConsoleCalls progress_console_calls = {GetStdHandle,  GetConsoleMode,           GetConsoleScreenBufferInfo,
                                               WriteConsoleW, SetConsoleCursorPosition, FillConsoleOutputCharacterW,
                                               GetFileType};

// The console gives every UTF-16 unit a cell of its own, a combining mark's too.
const bool kTerminalJoinsMarks = false;

namespace {

class ConsoleTerminal : public ProgressTerminal {
 public:
  ConsoleTerminal(HANDLE error, bool output_shares, bool output_pipe)
      : error_(error), output_shares_(output_shares), output_pipe_(output_pipe) {}

  void Draw(const wchar_t* text) override {
    const ProgressConsoleCalls& c = progress_console_calls;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!c.get_screen_buffer_info(error_, &info)) return;
    (void)c.set_cursor_position(error_, COORD{0, info.dwCursorPosition.Y});
    DWORD written = 0;
    (void)c.write_console(error_, text, static_cast<DWORD>(std::wcslen(text)), &written, nullptr);
    // What is left of a longer line drawn before goes; the cursor stays after the text.
    if (!c.get_screen_buffer_info(error_, &info) || info.dwCursorPosition.X >= info.dwSize.X) return;
    (void)c.fill_output_character(error_, L' ', static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X),
                                  info.dwCursorPosition, &written);
  }

  void Erase() override {
    const ProgressConsoleCalls& c = progress_console_calls;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!c.get_screen_buffer_info(error_, &info)) return;
    const COORD start{0, info.dwCursorPosition.Y};
    DWORD written = 0;
    (void)c.fill_output_character(error_, L' ', static_cast<DWORD>(info.dwSize.X), start, &written);
    (void)c.set_cursor_position(error_, start);
  }

  bool OutputShares() const override { return output_shares_; }
  bool OutputIsPipe() const override { return output_pipe_; }

  int Width() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!progress_console_calls.get_screen_buffer_info(error_, &info)) return 0;
    const int window = info.srWindow.Right - info.srWindow.Left + 1;
    return window < info.dwSize.X ? window : info.dwSize.X;
  }

 private:
  const HANDLE error_;
  const bool output_shares_;
  const bool output_pipe_;
};

}  // namespace

std::unique_ptr<ProgressTerminal> OpenProgressTerminal() {
  const ProgressConsoleCalls& c = progress_console_calls;
  // The asking leaves the thread's last error as it was: some failure lines show the code of the
  // last call that failed before them, which a refused console mode must not become.
  const DWORD last_error = GetLastError();
  struct Restore {
    DWORD code;
    ~Restore() { SetLastError(code); }
  } restore{last_error};
  // Only a console takes a console mode: files, pipes and the null device do not.
  DWORD mode = 0;
  const HANDLE error = c.get_std_handle(STD_ERROR_HANDLE);
  if (error == INVALID_HANDLE_VALUE || !error || !c.get_console_mode(error, &mode)) return nullptr;
  // A process has one console: standard output reaches it whenever it is a console too.
  const HANDLE output = c.get_std_handle(STD_OUTPUT_HANDLE);
  const bool present = output != INVALID_HANDLE_VALUE && output;
  const bool shares = present && c.get_console_mode(output, &mode);
  // Sockets given as standard handles are pipes to this call too.
  const bool pipe = present && c.get_file_type(output) == FILE_TYPE_PIPE;
  return std::make_unique<ConsoleTerminal>(error, shares, pipe);
}
