#!/usr/bin/env bash
# Builds the Linux tool alone (setting up the machine for that if needed) and hashes a directory
# recursively, saying each step on standard error as it starts.
#   scripts/run.sh DIR [options...]
set -euo pipefail
dir=${1:?usage: scripts/run.sh DIR [options...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
log="$root/build/linux-tool.log"

step() { echo "run: $*" >&2; }
# A step's own output goes to the log, shown only when the step fails.
quiet() {
  if ! (cd "$root" && "$@") >>"$log" 2>&1; then
    echo "run: failed: $*" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

step "checking the packages the build needs (scripts/setup.sh tool)"
bash "$root/scripts/setup.sh" tool >&2
mkdir -p "$root/build"
: >"$log"
step "configuring build/linux-tool (no tests, no benchmarks); output in ${log#"$root"/}"
quiet cmake --preset linux-tool
step "building the tool (a minute or two the first time)"
quiet cmake --build --preset linux-tool
step "hashing $dir"
exec "$root/build/linux-tool/vorsum" --recur "$@" -- "$dir"
