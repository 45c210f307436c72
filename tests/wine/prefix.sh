#!/usr/bin/env bash
# prefix.sh up|down: creates the private wine prefix and keeps one wine server
# running for the tests, or stops that server.
set -eu
: "${WINEPREFIX:?}"
case "$1" in
  up)
    mkdir -p "$WINEPREFIX"
    # A server that wine starts by itself ends the moment its last process
    # does, so every gap between two tests would start a new one, and a
    # program that starts while the old one shuts down now and then exits at
    # once with nothing printed. The server started here outlives the gaps;
    # one left running beforehand is replaced, as it may not.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    # Its output goes nowhere: it would keep the test's output open.
    wineserver -p120 </dev/null >/dev/null 2>&1 || { echo "wineserver did not start in $WINEPREFIX"; exit 1; }
    wineboot -i >/dev/null 2>&1 || { echo "wineboot failed in $WINEPREFIX"; exit 1; }
    echo "wine prefix ready: $WINEPREFIX"
    ;;
  down)
    wineserver -k 2>/dev/null || true
    ;;
esac
