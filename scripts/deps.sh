# Shell functions the dependency builds share (sourced by build-*.sh): fetching Debian's source
# packages and keeping each build in the cache under $VORSUM_DEPS (default /var/cache/vorsum).
deps=${VORSUM_DEPS:-/var/cache/vorsum}
src=$deps/src
mkdir -p "$src"

# deb_source NAME [NAME/RELEASE]: fetches a source package into $src once per machine and prints
# the path of its newest .dsc there.
deb_source() {
  local name=$1 wanted=${2:-$1} dsc
  dsc=$(ls "$src/${name}"_*.dsc 2>/dev/null | sort -V | tail -n 1 || true)
  if [ -z "$dsc" ]; then
    # Source entries are needed for apt to hand out source packages.
    if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
      cat > /etc/apt/sources.list.d/vorsum-deb-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    fi
    apt-get update -qq
    (cd "$src" && apt-get source --download-only -qq "$wanted" >/dev/null)
    dsc=$(ls "$src/${name}"_*.dsc | sort -V | tail -n 1)
  fi
  echo "$dsc"
}

# dep_work NAME: a fresh build folder under $deps, in $work, removed when the script ends.
dep_work() {
  work=$(mktemp -d "$deps/build-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# dep_unpack DSC DIR: unpacks a source package, Debian's patches applied, into $work/DIR.
dep_unpack() {
  dpkg-source --no-check -x "$1" "$work/$2" >/dev/null
}

# dep_cached OUT FLAGS FILE...: whether OUT holds every FILE and was built with FLAGS; a library
# built with other flags is built again.
dep_cached() {
  local out=$1 flags=$2 f
  shift 2
  for f in "$@"; do [ -f "$out/$f" ] || return 1; done
  [ "$(cat "$out/flags.txt" 2>/dev/null)" = "$flags" ]
}

# dep_publish OUT FLAGS: records FLAGS in OUT.tmp, filled by the caller, and puts it at OUT.
dep_publish() {
  echo "$2" > "$1.tmp/flags.txt"
  rm -rf "$1"; mv "$1.tmp" "$1"
}
