#!/usr/bin/env bash
# prefix.sh up|down: creates the private wine prefix and keeps a wine server
# running for the tests, or stops that server.
set -eu
: "${WINEPREFIX:?}"
case "$1" in
  up)
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || { echo "wineboot failed in $WINEPREFIX"; exit 1; }
    wineserver -p 60 || true  # already running
    echo "wine prefix ready: $WINEPREFIX"
    ;;
  down)
    wineserver -k 2>/dev/null || true
    ;;
esac
