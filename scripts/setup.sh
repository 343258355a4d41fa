#!/usr/bin/env bash
# Installs what the builds need on Debian 12, idempotently and quickly when all is present.
#   setup.sh linux   the native build only
#   setup.sh all     also the two Windows cross builds and Wine for their tests (default)
set -euo pipefail

what=${1:-all}
here=$(cd "$(dirname "$0")" && pwd)

# libtsan2, libasan8 and libubsan1 are GCC's sanitizer runtimes for the linux-tsan and linux-asan
# builds; GCC 12 depends on them already, named here so that those builds keep them whatever the
# compiler package pulls in. clang-14 with libfuzzer-14-dev and its runtimes (libclang-rt-14-dev)
# builds the fuzz targets (linux-fuzz). man-db and groff-base render the manual page in its test;
# tmux gives the progress line's test a real terminal.
linux_pkgs=(build-essential cmake ninja-build pkg-config python3 libssl-dev openssl libxxhash-dev xxhash
            zlib1g-dev liburing-dev libgtest-dev googletest libbenchmark-dev libtsan2 libasan8 libubsan1
            clang-14 libfuzzer-14-dev libclang-rt-14-dev man-db groff-base tmux)
win_pkgs=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev wine64
          dpkg-dev perl make)

pkgs=("${linux_pkgs[@]}")
[ "$what" = all ] && pkgs+=("${win_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

apt_updated=
apt_update() { [ -n "$apt_updated" ] || { apt-get update -qq; apt_updated=1; }; }

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$what" = all ]; then
  for target in x86_64 i686; do
    "$here/build-openssl-mingw.sh" "$target"
  done
fi
echo "setup: done ($what)"
