// The trace's debugger sink on Windows, seen the way a debugger sees it: the exception that
// carries each debug string to it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/trace.h"

namespace {

#ifndef DBG_PRINTEXCEPTION_WIDE_C
#define DBG_PRINTEXCEPTION_WIDE_C 0x4001000AL
#endif

struct DebugStrings {
  std::vector<std::string> narrow;  // the bytes of each narrow debug string
  int wide = 0;                     // how many wide ones
};
DebugStrings* seen = nullptr;

LONG CALLBACK RecordDebugString(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* r = info->ExceptionRecord;
  if (seen && r->ExceptionCode == static_cast<DWORD>(DBG_PRINTEXCEPTION_C) && r->NumberParameters >= 2)
    seen->narrow.emplace_back(reinterpret_cast<const char*>(r->ExceptionInformation[1]));
  if (seen && r->ExceptionCode == static_cast<DWORD>(DBG_PRINTEXCEPTION_WIDE_C)) ++seen->wide;
  return EXCEPTION_CONTINUE_SEARCH;  // the system's own handler ends it, as without a debugger
}

TEST(DebugTrace, ReachesTheDebuggerAsOneNarrowStringOfTheLinesBytes) {
  DebugStrings strings;
  seen = &strings;
  void* handler = AddVectoredExceptionHandler(1, RecordDebugString);
  ASSERT_NE(handler, nullptr);
  DebugTrace("name %s\n", "gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93");  // UTF-8, as every narrow text inside
  RemoveVectoredExceptionHandler(handler);
  seen = nullptr;
  EXPECT_EQ(strings.wide, 0);
  ASSERT_EQ(strings.narrow.size(), 1u);
  const std::string tail = "]: name gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93\n";
  ASSERT_GE(strings.narrow[0].size(), tail.size());
  EXPECT_EQ(strings.narrow[0].substr(strings.narrow[0].size() - tail.size()), tail);
}

}  // namespace
