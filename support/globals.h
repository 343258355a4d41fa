// Process-wide values shared across the tool: run flags, build time and the self digest text.
#pragma once

// Run flags: written only while the command line is parsed, read afterwards.
extern bool stop_on_error;  // cleared by --non_stop
extern bool recursive;
extern bool verbose;

// Local date and time of the build, "YYYY/MM/DD hh:mm:ss" (19 characters).
extern const char BuildDateTime[20];

// Lower-case hex XXH3-128 of the tool's own executable once start-up has computed it; "00" before.
extern char SelfDigestText[33];

// Set when anything of the run failed (a path, a listing, a file, an output write), so that the
// exit code can tell a complete run from one that left something out.
extern bool run_failed;
