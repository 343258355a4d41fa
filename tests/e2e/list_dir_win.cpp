// Lists the entries of a pattern in the order the system's enumeration gives them, as the tool's
// walk asks for them, one line per entry: "d" or "f", then the name's UTF-16 units in hex (so that
// any name, half a surrogate pair included, comes through unchanged).
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileExW(argv[1], FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return 1;
  do {
    std::printf("%c", (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 'd' : 'f');
    for (const wchar_t* c = data.cFileName; *c; ++c) std::printf(" %04x", static_cast<unsigned>(*c));
    std::printf("\n");
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return 0;
}
