#!/usr/bin/env bash
# Runs an x86_64 Windows program under Wine for the tests: a private prefix of the project's own,
# no Wine chatter, and a persistent wineserver so that each run costs milliseconds, not seconds.
set -euo pipefail

export WINEPREFIX=${VORSUM_WINEPREFIX:-/tmp/vorsum-wine-$(id -u)}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver

mkdir -p "$WINEPREFIX"
# The first run creates the prefix; parallel test runs wait for it instead of racing.
if [ ! -f "$WINEPREFIX/.vorsum-ready" ]; then
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.vorsum-ready" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    "$server" -w
    touch "$WINEPREFIX/.vorsum-ready"
  fi
  flock -u 9
  exec 9>&-
fi
# Starts a server that stays after the last program ends; a no-op when one is already running.
"$server" -p >/dev/null 2>&1 || true
exec "$wine" "$@"
