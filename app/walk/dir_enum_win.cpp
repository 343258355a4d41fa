// Directory enumeration on Windows: FindFirstFileExW with the cheaper basic level and large
// fetches where the system has them.
#include <windows.h>

#include <cwchar>

#include "app/walk/dir_enum.h"
#include "support/os_version.h"

std::function<void(wchar_t* name)> dir_entry_name_for_test;

HANDLE FindFirstEntry(const wchar_t* pattern, FINDEX_INFO_LEVELS level, WIN32_FIND_DATAW* data, DWORD flags) {
  HANDLE h = FindFirstFileExW(pattern, level, data, FindExSearchNameMatch, nullptr, flags);
  // Some names the extended call cannot translate are still found by the plain one.
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_NO_UNICODE_TRANSLATION) return FindFirstFileW(pattern, data);
  return h;
}

struct TDirEnum::Impl {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data;
  bool first_pending = false;
  DirId id;
};

TDirEnum::TDirEnum() : impl_(new Impl) {}
TDirEnum::~TDirEnum() { Close(); }

bool TDirEnum::OpenSystem(SysChar* path, int dirlen, bool literal) {
  Impl& m = *impl_;
  // The enumeration takes these as wildcards (the last three as the old DOS ones) and no file
  // name holds them: a name taken literally that has one names nothing.
  if (literal && wcspbrk(path + dirlen, L"*?<>\"")) return false;
  const bool win7 = IsWin7OrLater();
  m.find = FindFirstEntry(path, win7 ? FindExInfoBasic : FindExInfoStandard, &m.data,
                          win7 ? FIND_FIRST_EX_LARGE_FETCH : 0);
  if (m.find == nullptr || m.find == INVALID_HANDLE_VALUE) {
    m.find = INVALID_HANDLE_VALUE;
    return false;
  }
  m.first_pending = true;
  // The directory's identity, for telling a junction back to an ancestor.
  const SysChar saved = path[dirlen];
  path[dirlen] = 0;
  HANDLE dir = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  path[dirlen] = saved;
  if (dir != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(dir, &info))
      m.id = DirId{info.dwVolumeSerialNumber,
                   (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, true};
    CloseHandle(dir);
  }
  return true;
}

bool TDirEnum::NextSystem(DirEntry* entry) {
  Impl& m = *impl_;
  if (m.find == INVALID_HANDLE_VALUE) return false;
  if (m.first_pending) {
    m.first_pending = false;
  } else if (!FindNextFileW(m.find, &m.data)) {
    return false;  // the end and an error alike end the listing
  }
  if (dir_entry_name_for_test) dir_entry_name_for_test(m.data.cFileName);
  *entry = DirEntry{m.data.cFileName, (m.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
  // The listing holds a file's size and time; a link's are its own, not its target's.
  if (want_state_ && !(m.data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    entry->state.size = (uint64_t{m.data.nFileSizeHigh} << 32) | m.data.nFileSizeLow;
    entry->state.mtime_ns = WindowsTicksToUnixNs(static_cast<int64_t>(
        (uint64_t{m.data.ftLastWriteTime.dwHighDateTime} << 32) | m.data.ftLastWriteTime.dwLowDateTime));
    entry->state.known = true;
  }
  return true;
}

void TDirEnum::CloseSystem() {
  if (impl_->find != INVALID_HANDLE_VALUE) FindClose(impl_->find);
  impl_->find = INVALID_HANDLE_VALUE;
  impl_->first_pending = false;
}

DirId TDirEnum::id() const { return impl_->id; }

// The listing gives the metadata an open needs already; nothing is read ahead on Windows.
void TDirEnum::LookUp(const SysChar*) {}
