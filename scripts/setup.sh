#!/usr/bin/env bash
# Installs what the builds need on Debian 12, idempotently and quickly when all is present.
#   setup.sh tool    what building the Linux tool alone needs (scripts/run.sh)
#   setup.sh linux   the native build with its tests, checkers, fuzz targets and benchmarks
#   setup.sh all     also the two Windows cross builds and Wine for their tests (default)
set -euo pipefail

what=${1:-all}
here=$(cd "$(dirname "$0")" && pwd)
case "$what" in
  tool|linux|all) ;;
  *) echo "usage: setup.sh [tool|linux|all]" >&2; exit 2 ;;
esac

# What the tool itself is built from: the compiler, CMake with Ninja, and the libraries it links
# (libcrypto, liburing) or compiles in (the xxHash header); BLAKE3's C library is built from its
# Debian package by build-blake3.sh below, and BLAKE2's (libb2) from its Debian source package by
# build-libb2.sh.
tool_pkgs=(build-essential cmake ninja-build pkg-config libssl-dev libxxhash-dev liburing-dev)
# The tests and benchmarks. python3 runs the end-to-end table, openssl and xxhsum (package xxhash)
# give its independent digests, and b3sum (package b3sum) and b2sum (coreutils) those of BLAKE3
# and BLAKE2b. libtsan2, libasan8 and libubsan1 are GCC's sanitizer runtimes for
# the linux-tsan and linux-asan builds; GCC 12 depends on them already, named here so that those
# builds keep them whatever the compiler package pulls in. clang-14 with libfuzzer-14-dev and its
# runtimes (libclang-rt-14-dev) builds the fuzz targets (linux-fuzz). man-db and groff-base render
# the manual page in its test; tmux gives the progress line's test a real terminal.
test_pkgs=(python3 openssl xxhash zlib1g-dev libgtest-dev googletest libbenchmark-dev libtsan2 libasan8 libubsan1
           clang-14 libfuzzer-14-dev libclang-rt-14-dev man-db groff-base tmux b3sum)
win_pkgs=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev wine64
          dpkg-dev perl make)

pkgs=("${tool_pkgs[@]}")
[ "$what" = tool ] || pkgs+=("${test_pkgs[@]}")
[ "$what" = all ] && pkgs+=("${win_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

apt_updated=
apt_update() {
  [ -n "$apt_updated" ] || { echo "setup: updating the package lists"; apt-get update -qq; apt_updated=1; }
}

if [ ${#missing[@]} -gt 0 ]; then
  apt_update
  echo "setup: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The BLAKE3 and libb2 libraries for every build: natively for Linux, and cross-built for each
# Windows target next to libcrypto.
"$here/build-blake3.sh" linux
"$here/build-libb2.sh" linux
if [ "$what" = all ]; then
  for target in x86_64 i686; do
    "$here/build-openssl-mingw.sh" "$target"
    "$here/build-blake3.sh" "$target"
    "$here/build-libb2.sh" "$target"
  done
fi
echo "setup: done ($what)"
