#!/usr/bin/env bash
# Runs the console probe under Wine on a pseudo-terminal and checks that its text shows up there
# correctly. Only the console path can show it so: the UTF-8 fallback would be read in the
# console's OEM code page and come out garbled. Wine gives the program a console of its own there.
# Its line on standard error, written by ErrPrint, must come through the console too.
#   console_terminal_check.sh RUNNER PROBE
set -euo pipefail
runner=${1:?runner} probe=${2:?probe}
command -v script >/dev/null || { echo "no script(1): skipped"; exit 77; }

raw=$(mktemp)
trap 'rm -f "$raw"' EXIT
script -qec "$(printf '%q %q err' "$runner" "$probe")" /dev/null >"$raw" </dev/null

# The terminal's own escape sequences and carriage returns are no part of the text.
shown=$(sed -E $'s/\x1b\\[[0-9;?]*[A-Za-z]//g; s/\x1b\\][^\a]*\a//g; s/\r//g' "$raw")
expected=$'h\xc3\xa9llo w\xc3\xb6rld \xe2\x82\xac42\ncrlf\nend\n\xc3\xa9rr \xe2\x82\xac\ndisk=0 any=0 own=1'
if [ "$shown" != "$expected" ]; then
  echo "terminal showed:"; od -c "$raw" | head -40
  exit 1
fi
echo "terminal shows the text"
