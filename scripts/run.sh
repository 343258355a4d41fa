#!/usr/bin/env bash
# Builds the Linux tool (setting up the machine if needed) and hashes a directory recursively.
#   scripts/run.sh DIR [options...]
set -euo pipefail
dir=${1:?usage: scripts/run.sh DIR [options...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" linux >/dev/null
(cd "$root" && cmake --preset linux >/dev/null && cmake --build --preset linux >/dev/null)
exec "$root/build/linux/vorsum" --recur "$@" -- "$dir"
