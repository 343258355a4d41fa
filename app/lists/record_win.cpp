// Tree records on Windows: a file's attributes for its size and time, names upper-cased as the
// file system compares them, standard output's final path, and a record replaced through a new
// file, FlushFileBuffers and MoveFileExW.
#include <windows.h>

#include <string>

#include "app/lists/record.h"

const char kRecordLineEnd[] = "\r\n";

namespace {

// GetFinalPathNameByHandleW, from Vista on: looked up, so that the tool still loads on XP.
using TFinalPathName = DWORD(WINAPI*)(HANDLE file, wchar_t* path, DWORD units, DWORD flags);

}  // namespace

int StatFile(const SysChar* path, EntryState* state) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return static_cast<int>(GetLastError());
  state->size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  const int64_t ticks = static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                             data.ftLastWriteTime.dwLowDateTime);
  state->mtime_ns = WindowsTicksToUnixNs(ticks);
  state->known = true;
  state->id_known = false;
  return 0;
}

SysString FoldedName(SysString name) {
  if (name.empty()) return name;
  const int n = static_cast<int>(name.size());
  SysString folded(name.size(), L'\0');
  if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name.data(), n, &folded[0], n) != n) return name;
  return folded;
}

void TSelfFile::SetToOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK) return;
  const auto final_path = reinterpret_cast<TFinalPathName>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32"), "GetFinalPathNameByHandleW")));
  if (!final_path) return;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = final_path(out, &path[0], static_cast<DWORD>(path.size()), 0);
    if (n == 0) return;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n + 1);
  }
  path_ = FoldedName(path);
}

void TSelfFile::SetToPath(const SysChar* full_path) { path_ = FoldedName(full_path); }

struct TRecordWriter::Impl {
  std::wstring target, temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  bool committed = false;

  ~Impl() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!temp.empty() && !committed) DeleteFileW(temp.c_str());
  }
};

TRecordWriter::TRecordWriter() : impl_(new Impl) {}
TRecordWriter::~TRecordWriter() = default;

int TRecordWriter::Open(const SysChar* record) {
  Impl& m = *impl_;
  m.target = record;
  m.attributes = GetFileAttributesW(record);
  // Beside the record, so that the move stays on its volume; a name of its own for each try.
  for (unsigned k = 0;; ++k) {
    m.temp = m.target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(k) + L".tmp";
    m.file = CreateFileW(m.temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m.file != INVALID_HANDLE_VALUE) return 0;
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_EXISTS || k == 100) {
      m.temp.clear();
      return static_cast<int>(e);
    }
  }
}

int TRecordWriter::Write(const std::string& bytes) {
  Impl& m = *impl_;
  for (size_t done = 0; done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(bytes.size() - done < (1u << 30) ? bytes.size() - done : (1u << 30));
    DWORD n = 0;
    if (!WriteFile(m.file, bytes.data() + done, chunk, &n, nullptr)) return static_cast<int>(GetLastError());
    if (n == 0) return ERROR_WRITE_FAULT;
    done += n;
  }
  return 0;
}

int TRecordWriter::Commit() {
  Impl& m = *impl_;
  if (!FlushFileBuffers(m.file)) return static_cast<int>(GetLastError());
  HANDLE file = m.file;
  m.file = INVALID_HANDLE_VALUE;
  if (!CloseHandle(file)) return static_cast<int>(GetLastError());
  if (!MoveFileExW(m.temp.c_str(), m.target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return static_cast<int>(GetLastError());
  m.committed = true;
  // The attributes the record had (hidden, archive, not indexed) stay with it.
  if (m.attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(m.target.c_str(), m.attributes);
  return 0;
}
