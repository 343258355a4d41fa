#!/usr/bin/env bash
# Runs an x86_64 Windows program under Wine for the tests: a private prefix of the project's own,
# no Wine chatter, and a persistent wineserver so that each run costs milliseconds, not seconds.
# The prefix is VORSUM_WINEPREFIX (the win64 test preset gives each build tree its own, since a test
# that ends its session would end every program of another checkout's run sharing it), else one
# per user.
set -euo pipefail

export WINEPREFIX=${VORSUM_WINEPREFIX:-/tmp/vorsum-wine-$(id -u)}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver

mkdir -p "$WINEPREFIX"
# The server of this prefix works in a directory named for the prefix's device and inode; its pid
# is kept in a marker so that each run can check it is still the live server of this prefix.
key=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
marker="$WINEPREFIX/.vorsum-server"

server_up() {
  local pid
  pid=$(cat "$marker" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [[ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" == */"$key" ]]
}

if ! server_up; then
  # Parallel test runs wait for one of them to bring the prefix and server up instead of racing.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if ! server_up; then
    if [ ! -f "$WINEPREFIX/.vorsum-ready" ]; then
      "$wine" wineboot -i </dev/null >/dev/null 2>&1 || true
      "$server" -w
      touch "$WINEPREFIX/.vorsum-ready"
    fi
    "$server" -p </dev/null >/dev/null 2>&1 || true
    # The first program of a new server session starts Wine's own services, which inherit its
    # standard handles and outlive it: started here with nothing attached, they cannot hold open
    # the pipe of a caller that reads the test's output to its end.
    "$wine" wineboot </dev/null >/dev/null 2>&1 || true
    for p in /proc/[0-9]*; do
      if [[ "$(readlink "$p/cwd" 2>/dev/null)" == */"$key" ]]; then
        echo "${p#/proc/}" >"$marker"
        break
      fi
    done
  fi
  flock -u 9
  exec 9>&-
fi
# Without its preloader (Debian ships none), Wine maps its fixed regions, such as the page of
# shared user data at 0x7ffe0000, only after Linux has placed the loader, stack and libraries at
# random: now and then one of them is already there, and the program never starts ("failed to map
# the shared user data: c0000018", exit 1, silent under WINEDEBUG=-all). About one run in 2,000 did
# so here. The same layout every time, with no randomization, leaves those regions free.
exec setarch "$(uname -m)" --addr-no-randomize "$wine" "$@"
