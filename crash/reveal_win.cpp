// Opens a shell window on the crash report's folder with the report files selected.
#include <windows.h>
#include <shlobj.h>

#include "crash/crash_handler.h"
#include "crash/crash_report_win.h"
#include "support/path.h"

namespace {

constexpr int kShellPathUnits = 260;
constexpr int kMaxItems = 8;  // the report has two files

int Units(const wchar_t* s) {
  int n = 0;
  while (s && s[n]) ++n;
  return n;
}

HRESULT OpenFolder(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items) {
  if (CrashReportHooksForTest.open_folder)
    return CrashReportHooksForTest.open_folder(folder, count, reinterpret_cast<const void* const*>(items), 0);
  return SHOpenFolderAndSelectItems(folder, count, items, 0);
}

}  // namespace

bool RevealInFolder(const wchar_t* const* names, int count) {
  const wchar_t* dir = ExceptionState.tempDir;
  if (!dir || count < 0 || count > kMaxItems) return false;
  PIDLIST_ABSOLUTE folder = ILCreateFromPathW(dir);
  if (!folder) return false;
  // Only the items that could be made go to the shell, with their own count.
  PIDLIST_ABSOLUTE items[kMaxItems] = {};
  UINT made = 0;
  const int d = Units(dir);
  for (int k = 0; k < count; ++k) {
    // The shell's item paths are bounded; a longer one stays unselected, the folder still opens.
    if (!names[k] || d + Units(names[k]) + 2 >= kShellPathUnits) continue;
    wchar_t path[kShellPathUnits];
    JoinPath(path, dir, names[k]);
    if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(path)) items[made++] = item;
  }
  const HRESULT hr = OpenFolder(folder, made, const_cast<PCUITEMID_CHILD_ARRAY>(items));
  // Some shells refuse the selection (an item they cannot find) yet open the folder.
  const bool shown = SUCCEEDED(hr) || hr == E_INVALIDARG;
  for (PIDLIST_ABSOLUTE item : items) {
    if (item) ILFree(item);
  }
  ILFree(folder);
  return shown;
}
