#!/usr/bin/env bash
# Builds BLAKE2's reference library (libb2) for one target (linux: this machine; x86_64 or i686:
# Windows, with mingw-w64) from Debian's libb2 source package, once per machine: the result is
# cached outside the checkout under $VORSUM_DEPS (default /var/cache/vorsum), keyed by the package
# version and the target, as libb2-<version>-<processor>-<linux|windows>.
set -euo pipefail

target=${1:?target: linux, x86_64 or i686}
case "$target" in
  linux)       cc=${CC_FOR_LIBB2:-gcc}; proc=$(uname -m); system=linux ;;
  x86_64|i686) cc=$target-w64-mingw32-gcc-posix; proc=$target; system=windows ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
. "$(dirname "$0")/deps.sh"
dsc=$(deb_source libb2)
ver=$(basename "$dsc" .dsc); ver=${ver#libb2_}
out=$deps/libb2-$ver-$proc-$system

# Only BLAKE2b's portable code (blake2b-ref.c), the library's build for processors without SSE.
# Debian's own x86 build (libb2-dev) adds SSE2 to AVX builds chosen at run time: the one it
# chooses here ran at less than half the portable code's speed, and BLAKE2s is linked with them.
# SUFFIX empty names the functions as blake2.h declares them (the library's own build of one
# implementation does the same); NATIVE_LITTLE_ENDIAN is what its configure finds for x86.
flags=(-O3 -DNDEBUG -DSUFFIX= -DNATIVE_LITTLE_ENDIAN -Wall)
[ "$system" = linux ] && flags+=(-fPIC)
dep_cached "$out" "${flags[*]}" lib/libb2.a include/blake2.h LICENSE.txt && exit 0

echo "libb2: building $ver for $proc $system"
dep_work "libb2-$target"
dep_unpack "$dsc" libb2
cd "$work"
# The header configure would write: what it finds there only chooses how a key is wiped from
# memory, and keys are never used.
: > config.h
"$cc" "${flags[@]}" -I. -c libb2/src/blake2b-ref.c -o blake2b-ref.o
ar=${cc%-gcc*}-ar
[ "$system" = linux ] && ar=ar
rm -rf "$out.tmp"; mkdir -p "$out.tmp/lib" "$out.tmp/include"
"$ar" rcs "$out.tmp/lib/libb2.a" blake2b-ref.o
cp libb2/src/blake2.h "$out.tmp/include/"
cp libb2/COPYING "$out.tmp/LICENSE.txt"
dep_publish "$out" "${flags[*]}"
echo "libb2: $out"
