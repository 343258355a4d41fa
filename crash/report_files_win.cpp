// Opening and making the crash report's files so that nothing planted at their paths beforehand is
// followed or reused, and nobody else may read what they hold (the dump is the process's memory).
#include "crash/report_files_win.h"

#include "support/trace.h"

namespace {

// Shared, so that a process crashing while another one's record is under way opens the log and
// waits for the record lock instead of losing its own record.
constexpr DWORD kLogShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Prepared at set-up: a report reads it without allocating.
struct TReportIdentity {
  alignas(8) unsigned char user[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char owner[SECURITY_MAX_SID_SIZE];  // the default owner of new objects
  alignas(8) unsigned char acl[256];
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;
  bool ready;
};
TReportIdentity identity;

// GetFinalPathNameByHandleW, from Vista on; null before.
using TFinalPathName = DWORD(WINAPI*)(HANDLE file, wchar_t* path, DWORD units, DWORD flags);
TFinalPathName final_path_name = nullptr;

const wchar_t* LastName(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p) {
    if (*p == L'\\' || *p == L'/') name = p + 1;
  }
  return name;
}

bool SameNameIgnoringCase(const wchar_t* a, const wchar_t* b) {
  auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  for (; *a && *b; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

// False only when the system names the file the handle reached and that name is not path's own:
// a link the system followed without showing it as one (Wine shows a Unix link so).
bool ReachedByOwnName(HANDLE handle, const wchar_t* path) {
  if (!final_path_name) return true;
  wchar_t reached[1024];
  const DWORD n = final_path_name(handle, reached, sizeof reached / sizeof reached[0], 0);
  if (n == 0 || n >= sizeof reached / sizeof reached[0]) return true;
  return SameNameIgnoringCase(LastName(reached), LastName(path));
}

bool OwnedByUser(HANDLE handle) {
  alignas(8) unsigned char buf[512];
  DWORD needed = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION, buf, sizeof buf, &needed) ||
      !GetSecurityDescriptorOwner(buf, &owner, &defaulted) || !owner) {
    return false;
  }
  return EqualSid(owner, identity.user) || EqualSid(owner, identity.owner);
}

// Removes what is at path unless the name leads elsewhere: deleting by a name that the system
// follows (Wine's view of a Unix link) would delete the file it leads to, not the link.
void RemoveEntry(const wchar_t* path) {
  const HANDLE probe = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return;
  const bool own_name = ReachedByOwnName(probe, path);
  CloseHandle(probe);
  if (own_name) (void)DeleteFileW(path);
}

// Opens or creates path for the user alone, without following a reparse point; the result is kept
// only when it proves to be a plain file of the user's.
HANDLE OpenChecked(const wchar_t* path, DWORD access, DWORD share, DWORD disposition) {
  const HANDLE file = CreateFileW(path, access | FILE_READ_ATTRIBUTES | READ_CONTROL, share, &identity.attributes,
                                  disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE || IsPlainFileOfUser(file, path)) return file;
  CloseHandle(file);
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

void PrepareReportFiles() {
  if (identity.ready) return;
  final_path_name = reinterpret_cast<TFinalPathName>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32"), "GetFinalPathNameByHandleW")));
  HANDLE token = nullptr;
  bool ok = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  alignas(8) unsigned char buf[512];
  DWORD n = 0;
  ok = ok && GetTokenInformation(token, TokenUser, buf, sizeof buf, &n) &&
       CopySid(sizeof identity.user, identity.user, reinterpret_cast<TOKEN_USER*>(buf)->User.Sid) &&
       GetTokenInformation(token, TokenOwner, buf, sizeof buf, &n) &&
       CopySid(sizeof identity.owner, identity.owner, reinterpret_cast<TOKEN_OWNER*>(buf)->Owner);
  if (token) CloseHandle(token);
  // One entry, the user's, and none inherited from the folder; the user owns the file even where
  // new objects would get another owner (an administrator's group).
  const PACL acl = reinterpret_cast<PACL>(identity.acl);
  ok = ok && InitializeAcl(acl, sizeof identity.acl, ACL_REVISION) &&
       AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, identity.user) &&
       InitializeSecurityDescriptor(&identity.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
       SetSecurityDescriptorOwner(&identity.descriptor, identity.user, FALSE) &&
       SetSecurityDescriptorDacl(&identity.descriptor, TRUE, acl, FALSE) &&
       SetSecurityDescriptorControl(&identity.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  identity.attributes = SECURITY_ATTRIBUTES{sizeof identity.attributes, &identity.descriptor, FALSE};
  // The library is loaded on a function's first call and each function bound then: every call a
  // report makes into it is made once here, so that a report binds nothing.
  if (ok) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    (void)GetSecurityDescriptorOwner(&identity.descriptor, &owner, &defaulted);
    (void)EqualSid(identity.user, identity.owner);
    alignas(8) unsigned char sd[512];
    (void)GetKernelObjectSecurity(GetCurrentProcess(), OWNER_SECURITY_INFORMATION, sd, sizeof sd, &n);
  }
  identity.ready = ok;
  // Without them no report file could be shown to be the user's, and none is written.
  if (!ok) DebugTrace("crash report files: the user's identity is unknown (%lu)\n", GetLastError());
}

bool IsPlainFileOfUser(HANDLE handle, const wchar_t* path) {
  BY_HANDLE_FILE_INFORMATION info{};
  return identity.ready && GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
         !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
         info.nNumberOfLinks == 1 && OwnedByUser(handle) && ReachedByOwnName(handle, path);
}

HANDLE OpenReportLog(const wchar_t* path) {
  // Without the user's identity no file can be shown to be the user's, nor one removed.
  if (!identity.ready) return INVALID_HANDLE_VALUE;
  // Records accumulate: a log of the user's own is appended to.
  HANDLE log = OpenChecked(path, GENERIC_WRITE, kLogShare, OPEN_ALWAYS);
  if (log != INVALID_HANDLE_VALUE || GetLastError() == ERROR_SHARING_VIOLATION) return log;
  RemoveEntry(path);
  return OpenChecked(path, GENERIC_WRITE, kLogShare, CREATE_NEW);
}

HANDLE CreateReportDump(const wchar_t* path) {
  if (!identity.ready) return INVALID_HANDLE_VALUE;
  RemoveEntry(path);
  return OpenChecked(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
}
