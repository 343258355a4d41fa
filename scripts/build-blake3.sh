#!/usr/bin/env bash
# Builds the BLAKE3 C library for one target (linux: this machine; x86_64 or i686: Windows, with
# mingw-w64) from the C sources Debian ships in librust-blake3-dev, once per machine: the result
# is cached outside the checkout under $VORSUM_DEPS (default /var/cache/vorsum), keyed by the
# package version and the target, as blake3-<version>-<processor>-<linux|windows>.
set -euo pipefail

target=${1:?target: linux, x86_64 or i686}
. "$(dirname "$0")/deps.sh"

case "$target" in
  linux)  cc=${CC_FOR_BLAKE3:-gcc}; proc=$(uname -m); system=linux; asm=unix ;;
  x86_64) cc=x86_64-w64-mingw32-gcc-posix; proc=x86_64; system=windows; asm=windows_gnu ;;
  i686)   cc=i686-w64-mingw32-gcc-posix; proc=i686; system=windows; asm= ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

# Only the package file is fetched and unpacked: installing it would pull in the Rust crates it
# depends on, none of which the C sources need.
deb=$(ls "$src"/librust-blake3-dev_*.deb 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$deb" ]; then
  (cd "$src" && apt-get download -qq librust-blake3-dev >/dev/null 2>&1) || {
    apt-get update -qq
    (cd "$src" && apt-get download -qq librust-blake3-dev >/dev/null 2>&1)
  }
  deb=$(ls "$src"/librust-blake3-dev_*.deb | sort -V | tail -n 1)
fi
ver=$(basename "$deb" .deb); ver=${ver#librust-blake3-dev_}; ver=${ver%_*}
out=$deps/blake3-$ver-$proc-$system

# Release code: the library's own checks (assert) left out, as in any release build of it.
flags=(-O3 -DNDEBUG -fno-strict-aliasing -Wall)
[ "$system" = linux ] && flags+=(-fPIC)
dep_cached "$out" "${flags[*]}" lib/libblake3.a include/blake3.h LICENSE.txt && exit 0

echo "blake3: building the C library $ver for $proc $system"
dep_work "blake3-$target"
dpkg-deb -x "$deb" "$work/pkg"
crate=$(ls -d "$work"/pkg/usr/share/cargo/registry/blake3-* | head -n 1)
c=$crate/c
cd "$work"

units=("$c/blake3.c" "$c/blake3_dispatch.c" "$c/blake3_portable.c")
objs=()
compile() {  # source, extra flags...
  local s=$1 o
  shift
  o=$(basename "$s"); o=${o%.*}.o
  "$cc" "${flags[@]}" "$@" -c "$s" -o "$o"
  objs+=("$o")
}
for s in "${units[@]}"; do compile "$s"; done
case "$proc" in
  x86_64)
    # The library's own assembly for each vector level: what its authors tune and measure.
    for level in sse2 sse41 avx2 avx512; do compile "$c/blake3_${level}_x86-64_$asm.S"; done ;;
  i686)
    # No assembly for 32-bit x86: the intrinsics builds, each for its level alone (the library
    # picks one by processor at run time). The stack is realigned, since a caller may have kept
    # only the 4-byte alignment the 32-bit Windows convention promises.
    compile "$c/blake3_sse2.c" -msse2 -mstackrealign
    compile "$c/blake3_sse41.c" -msse4.1 -mstackrealign
    compile "$c/blake3_avx2.c" -mavx2 -mstackrealign
    compile "$c/blake3_avx512.c" -mavx512f -mavx512vl -mstackrealign ;;
  aarch64)
    compile "$c/blake3_neon.c" ;;
esac
ar=${cc%-gcc*}-ar
[ "$system" = linux ] && ar=ar
rm -rf "$out.tmp"; mkdir -p "$out.tmp/lib" "$out.tmp/include"
"$ar" rcs "$out.tmp/lib/libblake3.a" "${objs[@]}"
cp "$c/blake3.h" "$out.tmp/include/"
cp "$crate/LICENSE" "$out.tmp/LICENSE.txt"
dep_publish "$out" "${flags[*]}"
echo "blake3: $out"
