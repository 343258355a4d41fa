// Console output: formatted lines to standard output in the form that suits what it is, and the
// saved standard handles that other output (the developer trace) shares.
#pragma once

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
