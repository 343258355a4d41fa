// The crash report's files in a temporary folder that others may share (a service's): the log and
// the dump are opened or made for the user alone, never through a link, and written only once
// checked to be a plain file of the user's.
#pragma once

#include <windows.h>

// Takes the user's identity and the access rule of new report files (the user alone), so that a
// report needs neither. Called at set-up; again it changes nothing.
void PrepareReportFiles();

// The crash log at path, open for appending records: a plain file of the user's there is reused.
// Anything else there (a link, a file with more names, someone else's file) is removed and the
// log made anew; when that cannot be done (a folder, a file in use) the result is
// INVALID_HANDLE_VALUE and the record is dropped. A log held by a report of another process is
// left alone (INVALID_HANDLE_VALUE as well).
HANDLE OpenReportLog(const wchar_t* path);

// The dump file at path made anew, open for reading and writing: whatever was there is removed
// first, and when it cannot be (a folder, a file in use) the result is INVALID_HANDLE_VALUE.
HANDLE CreateReportDump(const wchar_t* path);

// True when handle is a plain file of the user's reached by path's own name: on a disk, neither a
// folder nor a reparse point, with one name (no hard link), owned by the user (or by the owner
// the user's new objects get).
bool IsPlainFileOfUser(HANDLE handle, const wchar_t* path);
