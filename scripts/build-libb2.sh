#!/usr/bin/env bash
# Cross-builds BLAKE2's reference library (libb2) for one Windows target (x86_64 or i686) from
# Debian's libb2 source package, once per machine: the result is cached outside the checkout under
# $VORSUM_DEPS (default /var/cache/vorsum), keyed by the package version and the target, as
# libb2-<version>-<processor>-windows. Linux links Debian's own build (libb2-dev).
set -euo pipefail

target=${1:?target: x86_64 or i686}
case "$target" in
  x86_64|i686) cc=$target-w64-mingw32-gcc-posix ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
. "$(dirname "$0")/deps.sh"
dsc=$(deb_source libb2)
ver=$(basename "$dsc" .dsc); ver=${ver#libb2_}
out=$deps/libb2-$ver-$target-windows

# Only BLAKE2b's portable code (blake2b-ref.c), which runs on every processor either target
# does; the SSE builds Debian's x86 package adds, with the dispatch between them, are left out.
# SUFFIX empty names the functions as blake2.h declares them (the library's own build of one
# implementation does the same); NATIVE_LITTLE_ENDIAN is what its configure finds for x86.
flags=(-O3 -DNDEBUG -DSUFFIX= -DNATIVE_LITTLE_ENDIAN -Wall)
dep_cached "$out" "${flags[*]}" lib/libb2.a include/blake2.h LICENSE.txt && exit 0

echo "libb2: building $ver for $target windows"
dep_work "libb2-$target"
dep_unpack "$dsc" libb2
cd "$work"
# The header configure would write: nothing in it is needed for Windows (the library clears
# memory there with SecureZeroMemory).
: > config.h
"$cc" "${flags[@]}" -I. -c libb2/src/blake2b-ref.c -o blake2b-ref.o
rm -rf "$out.tmp"; mkdir -p "$out.tmp/lib" "$out.tmp/include"
"${cc%-gcc*}-ar" rcs "$out.tmp/lib/libb2.a" blake2b-ref.o
cp libb2/src/blake2.h "$out.tmp/include/"
cp libb2/COPYING "$out.tmp/LICENSE.txt"
dep_publish "$out" "${flags[*]}"
echo "libb2: $out"
