#!/usr/bin/env bash
# Runs one fuzz target: every input of its seed corpus once (the regression cases), then new inputs
# for the given seconds (VORSUM_FUZZ_SECONDS in the environment overrides them), kept in a scratch
# corpus beside the seeds (the repository's stays as it is).
#   run_fuzz.sh TARGET CORPUS SECONDS ARTIFACTS
# An input that fails is written to ARTIFACTS (the scratch corpus is ARTIFACTS/new); add it to CORPUS.
set -euo pipefail
target=$1 corpus=$2 seconds=${VORSUM_FUZZ_SECONDS:-$3} artifacts=$4
name=$(basename "$target")
mkdir -p "$artifacts/new"

log="$artifacts/corpus.log"
if ! find "$corpus" -type f -print0 | sort -z | xargs -0 -r "$target" -artifact_prefix="$artifacts/" >"$log" 2>&1; then
  cat "$log"
  echo "$name: an input of $corpus failed"
  exit 1
fi
echo "== $name: $(grep -c '^Executed ' "$log") inputs of $corpus passed"

echo "== $name: new inputs for $seconds s"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$artifacts/new" "$corpus"
