// What each platform's crash unit supplies to the portable set-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/crash_log.h"
#include "support/text.h"

namespace crash_platform {

// Minidump type at set-up: 6693 on Windows; 0 (no dump) where there is no minidump.
extern const uint32_t kDefaultDumpType;
// The path separator of report paths.
extern const SysChar kSeparator;

TLogTime LocalNow();
// The runtime's invalid-parameter handler (Windows only; nothing elsewhere).
void InstallInvalidParameterHandler();
char* ToUtf8Dup(const SysChar* text);
// The user's temporary directory as a heap text, or null when there is none.
SysChar* TempDirDup();
// Called after the report paths changed, so that the handler can prepare what it needs.
void ReportFilesChanged();
// major, minor, build, service pack major and minor, suite mask (all 0 when unknown).
void OsVersionFields(uint32_t (&fields)[6]);
uint64_t ModuleBase();
// Registers the handler that writes the crash record.
void InstallHandler();

// A read-only view of a whole file, with its size and last-write time in local time.
struct TFileView {
  const uint8_t* data = nullptr;
  size_t size = 0;
  TLogTime time;
  intptr_t file = -1;     // the platform's handles
  intptr_t mapping = -1;
};
bool OpenView(const SysChar* path, TFileView* view);
void CloseView(TFileView* view);

}  // namespace crash_platform
