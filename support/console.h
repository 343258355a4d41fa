// Console output: formatted lines to standard output in the form that suits what it is, and the
// saved standard handles that other output (the developer trace) shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "support/text.h"

// Formats and writes one text to standard output in a single write. Windows: UTF-16 to a console,
// UTF-8 with CR LF to a disk file, plain UTF-8 to a pipe or anything else. Elsewhere: the UTF-8
// text as it is. Never a byte-order mark; nothing is retried on Windows. Once a write has failed
// nothing more is written: the run is ending.
void ConsolePrintf(const SysChar* format, ...) SYS_PRINTF_FORMAT(1, 2);

// Writes one text to standard error in the form ConsolePrintf gives standard output, after what
// the C runtime's stream holds. A failed write here is not lost output.
void ErrPrint(const SysChar* text);

// The two standard streams a line may go to.
enum class Channel { kOut, kErr };

// Writes one text to the channel: standard output as ConsolePrintf writes it, standard error as
// ErrPrint does.
void PrintOn(Channel channel, const SysChar* text);

// When set, ConsolePrintf hands each formatted text here instead of writing it, so that tests
// can read exactly what would have been printed.
extern std::function<void(const SysChar* text)> console_capture_for_test;

// The system's code for the first write of ConsolePrintf to standard output that failed or was
// short (never 0 then); 0 while every write went out whole.
int OutputWriteError();
inline bool OutputWriteFailed() { return OutputWriteError() != 0; }

// Standard output is a disk file, or, when disk_only is false, a disk file or a pipe.
bool IsOutputRedirected(bool disk_only);

// The tool has a console window of its own: standard output is a character device and no other
// process (such as a command prompt) shares its console. Never on POSIX systems.
bool IsOwnConsole();

// Attaches to the parent's console (or makes a new one) and saves the standard handles; acts
// only while the output handle is not yet saved. False when no console can be had.
bool AttachParentConsole();

// Copies src into dst (cap bytes with the terminator), writing CR LF for each LF not already
// preceded by CR while both fit. Gives the bytes written without the terminator.
int ExpandLfToCrLf(const char* src, char* dst, int cap);

// A system handle as a number: a HANDLE on Windows, a file descriptor elsewhere; -1 names none on
// both. The saved handles are never closed.
using SysHandle = intptr_t;
constexpr SysHandle kNoSysHandle = -1;
// Saved by the first ConsolePrintf or by AttachParentConsole.
SysHandle SavedOutputHandle();
// Saved only by AttachParentConsole; the developer trace writes there when it is not -1.
SysHandle SavedErrorHandle();

// The status line: one line kept at the foot of standard error's terminal (the progress display).
// Its owner registers the terminal's primitives here, so that this layer never calls up into it.
// While one is registered, every text ErrPrint writes, and every text ConsolePrintf writes when
// standard output is that same terminal, takes the line off first and puts it back after, under
// one lock with the owner's redraws: a text and the line are never written into each other.
class StatusTerminal {
 public:
  virtual ~StatusTerminal() = default;
  // Writes text (already fitted to the width, one line) over the current line, the old status
  // line included; the cursor stays on that line.
  virtual void Draw(const SysChar* text) = 0;
  // Blanks the line drawn and leaves the cursor at its start.
  virtual void Erase() = 0;
  // Standard output reaches the same terminal, so that its texts too must pass the line.
  virtual bool OutputShares() const = 0;
};

// Registers the terminal (null: none; the line is erased first). Called by the thread that prints,
// while no other thread shows a status.
void SetStatusTerminal(StatusTerminal* terminal);
// Shows text as the status line (empty: none), from any thread; nothing while no terminal is
// registered, the last text written left the cursor in the middle of a line, or after
// HideStatusForGood.
void ShowStatus(const SysString& text);
// Erases the status line and shows none for the rest of the process, from any thread: what is
// typed at the terminal for the tool to read is echoed where the line would be drawn.
void HideStatusForGood();

// Standard input is a terminal: a tty, or on Windows a console. Leaves the system's last error
// code as it was.
bool InputIsTerminal();

// Held around one text written to a standard stream: while a status line is shown on the terminal
// the text reaches, takes it off and, once the text has gone out, puts it back. Costs one load when
// no terminal is registered.
class StatusPause {
 public:
  // text: what is about to be written.
  StatusPause(bool to_output, const SysChar* text) {
    if (StatusTerminal* t = status_terminal_.load(std::memory_order_relaxed)) Pause(t, to_output, text);
  }
  ~StatusPause() {
    if (held_) Resume();
  }
  StatusPause(const StatusPause&) = delete;
  StatusPause& operator=(const StatusPause&) = delete;

  // The registered terminal, set through SetStatusTerminal only.
  static std::atomic<StatusTerminal*> status_terminal_;

 private:
  void Pause(StatusTerminal* t, bool to_output, const SysChar* text);
  void Resume();
  StatusTerminal* held_ = nullptr;
};
