#!/usr/bin/env bash
# Cross-builds OpenSSL's libcrypto for one Windows target (x86_64 or i686) from Debian's own
# openssl source package, once per machine: the result is cached outside the checkout under
# $VORSUM_DEPS (default /var/cache/vorsum), keyed by the package version, the target and the
# oldest Windows version it is built for.
set -euo pipefail

target=${1:?target: x86_64 or i686}
# The oldest system each target runs on, as _WIN32_WINNT (the same as VORSUM_OLDEST_WINNT in
# CMakeLists.txt): XP for i686, Server 2003 for x86_64. Built for a newer one, OpenSSL's locks
# call functions those systems lack (slim reader/writer locks).
case "$target" in
  x86_64) conf=mingw64; winnt=0x0502 ;;
  i686)   conf=mingw;   winnt=0x0501 ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
. "$(dirname "$0")/deps.sh"
dsc=$(deb_source openssl openssl/bookworm)
ver=$(basename "$dsc" .dsc); ver=${ver#openssl_}
out=$deps/openssl-$ver-$target-$winnt
# The licence text goes into the Windows install folder. A cache made before it was kept gets it
# from the same source's upstream tarball, without a rebuild.
if [ -f "$out/lib/libcrypto.a" ] && [ -f "$out/include/openssl/sha.h" ]; then
  if [ ! -f "$out/LICENSE.txt" ]; then
    upstream=${ver%%-*}
    tar -xzOf "$src/openssl_$upstream.orig.tar.gz" "openssl-$upstream/LICENSE.txt" > "$out/LICENSE.txt.tmp"
    mv "$out/LICENSE.txt.tmp" "$out/LICENSE.txt"
  fi
  exit 0
fi

echo "openssl: building libcrypto $ver for $target (a few minutes, once per machine)"
dep_work "$target"
dep_unpack "$dsc" openssl
cd "$work/openssl"
# Debian's pic patch makes the 32-bit x86 assembly position-independent the ELF way
# (.hidden, GOT relocations), which a Windows object cannot hold; Windows needs the original.
if [ -f debian/patches/pic.patch ]; then
  patch -R -p1 -s < debian/patches/pic.patch
fi
# Only libcrypto is built, without what the tool never uses, to keep the build short.
./Configure "$conf" --cross-compile-prefix="$target-w64-mingw32-" -D_WIN32_WINNT="$winnt" \
  no-shared no-module no-dso no-engine no-tests no-ui-console no-sock no-comp \
  no-ssl3 no-dtls no-legacy no-autoload-config no-ocsp no-srp no-ct no-cms no-ts \
  no-camellia no-cast no-idea no-mdc2 no-rc2 no-rc4 no-rc5 no-seed no-sm2 no-sm3 no-sm4 \
  no-whirlpool no-bf no-aria no-siphash >/dev/null
make -s -j"$(nproc)" build_generated >/dev/null
make -s -j"$(nproc)" libcrypto.a >/dev/null 2>&1
rm -rf "$out.tmp"; mkdir -p "$out.tmp/lib" "$out.tmp/include"
cp libcrypto.a "$out.tmp/lib/"
cp -r include/openssl "$out.tmp/include/"
cp LICENSE.txt "$out.tmp/"
rm -rf "$out"; mv "$out.tmp" "$out"
echo "openssl: $out"
