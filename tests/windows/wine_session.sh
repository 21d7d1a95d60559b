#!/usr/bin/env bash
# One Wine server for the whole suite, in a private prefix:
#   wine_session.sh start PREFIX   makes the prefix (first time) and leaves a persistent wineserver running
#   wine_session.sh stop PREFIX    ends that server and every Wine process of the prefix
# Everything Wine prints goes to PREFIX.log, never to the caller's output:
# the server and its helper processes outlive this script and would keep the
# test runner's pipes open.
set -uo pipefail
action=${1:?start or stop}
prefix=${2:?the Wine prefix}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
log=$prefix.log
case $action in
  start)
    mkdir -p "$prefix"
    : >"$log"
    wineserver -p </dev/null >>"$log" 2>&1
    # wineboot makes or updates the prefix; a command through cmd proves a program runs.
    if ! timeout 300 wineboot -i </dev/null >>"$log" 2>&1 ||
       ! timeout 120 wine cmd /c echo kivo-wine-ready </dev/null >"$prefix.ready" 2>>"$log" ||
       ! grep -q kivo-wine-ready "$prefix.ready"; then
      echo "Wine cannot start in $prefix: the Windows tests cannot run. Wine's own words:" >&2
      tail -n 20 "$log" >&2
      wineserver -k </dev/null >/dev/null 2>&1
      exit 1
    fi
    echo "Wine $(wine --version 2>/dev/null) ready in $prefix"
    ;;
  stop)
    wineserver -k </dev/null >>"$log" 2>&1
    wineserver -w </dev/null >>"$log" 2>&1
    exit 0
    ;;
  *) echo "wine_session.sh: start or stop, not $action" >&2; exit 2 ;;
esac
