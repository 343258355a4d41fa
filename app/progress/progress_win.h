// The console calls the Windows status line makes, in one table that tests replace with fakes.
#pragma once

#include <windows.h>

// Each is the system's function of that name unless a test has put its own in.
struct ProgressConsoleCalls {
  HANDLE(WINAPI* get_std_handle)(DWORD);
  BOOL(WINAPI* get_console_mode)(HANDLE, LPDWORD);
  BOOL(WINAPI* get_screen_buffer_info)(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO);
  BOOL(WINAPI* write_console)(HANDLE, const VOID*, DWORD, LPDWORD, LPVOID);
  BOOL(WINAPI* set_cursor_position)(HANDLE, COORD);
  BOOL(WINAPI* fill_output_character)(HANDLE, WCHAR, DWORD, COORD, LPDWORD);
  DWORD(WINAPI* get_file_type)(HANDLE);
};
extern ProgressConsoleCalls progress_console_calls;
