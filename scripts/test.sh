#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine if needed, builds all three targets and runs every test:
# natively for Linux (once more with every Linux target under ThreadSanitizer, which fails a
# test on any data race it sees, and once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, which fail it on any memory fault, leak or undefined behaviour),
# then the fuzz targets (each over its seed corpus and on new inputs for a while), under Wine for
# the x86_64 Windows build; the i686 build is built and its image checked, never run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh all
for preset in linux linux-tsan linux-asan linux-fuzz win64 win32; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
echo "== test linux"
ctest --preset linux
echo "== test linux-tsan (ThreadSanitizer)"
ctest --preset linux-tsan
echo "== test linux-asan (AddressSanitizer, UndefinedBehaviorSanitizer)"
ctest --preset linux-asan
echo "== fuzz (libFuzzer: each target over its corpus, then new inputs)"
ctest --preset linux-fuzz
echo "== test win64 (Wine)"
# The win64 tests run in a Wine prefix of this build tree's own (the test preset's
# VORSUM_WINEPREFIX), so that no other checkout's tests can end their Wine session; it is made
# here, once per build tree, rather than inside the first test's time limit.
VORSUM_WINEPREFIX="$PWD/build/win64/wine-prefix" bash scripts/wine-run.sh build/win64/vorsum.exe --version >/dev/null 2>&1
ctest --preset win64
echo "== test win32 (image checks only: nothing runs)"
ctest --preset win32
