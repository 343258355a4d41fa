#!/usr/bin/env bash
# What the progress line costs: the same warm runs with standard error (and output) on a
# pseudo-terminal, the line shown, and with --no_progress, timed by hyperfine, the commands taking
# turns. A 1 GiB XXH3 run ends before the line's first second (the counting alone is measured);
# SHA-512 over the same file lasts seconds, drawn four times a second. Also the same runs with
# standard error on a pipe, where nothing is shown at all. Each comparison is made in two rounds,
# the second with the commands the other way round, so that a load that comes and goes on the
# machine falls on both.
#   bench/progress.sh [--tool build/linux/vorsum] [--work DIR] [--runs N]
set -euo pipefail
tool=build/linux/vorsum work=/var/tmp/vorsum-bench-progress runs=20
while [ $# -gt 0 ]; do
  case $1 in
    --tool) tool=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--tool PATH] [--work DIR] [--runs N]" >&2; exit 2 ;;
  esac
done
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }
command -v script >/dev/null || { echo "script(1) is needed (bsdutils)" >&2; exit 1; }
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
mkdir -p "$work"
data=$work/one-gib.bin
[ -f "$data" ] && [ "$(stat -c %s "$data")" = 1073741824 ] ||
  head -c 1073741824 /dev/urandom > "$data"
cat "$data" > /dev/null  # warm: the tool reads a file the cache holds whole through the cache

on_tty() { printf 'script -qec %q /dev/null' "$tool $* $data"; }
compare() {  # two commands, two rounds
  for order in "$1|$2" "$2|$1"; do
    hyperfine -w 2 -r "$runs" -N "${order%%|*}" "${order#*|}" 2>&1 | grep -E 'Benchmark|Time|Range'
  done
}
for algo in --xxh3 --sha512; do
  echo "== $algo, 1 GiB warm, output and standard error on a pseudo-terminal"
  compare "$(on_tty "$algo")" "$(on_tty --no_progress "$algo")"
  echo "== $algo, 1 GiB warm, standard error on a pipe (never shown)"
  compare "$tool $algo $data" "$tool --no_progress $algo $data"
done
