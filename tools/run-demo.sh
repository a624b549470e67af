#!/usr/bin/env bash
# Runs the demo host: build/<target>/demo/ORVANE.EXE under Wine, or the
# native demo.
set -u
dir=$1
if [ "${2:-}" = wine ]; then
  unset DISPLAY
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX="${WINEPREFIX:-$(cd "$dir/.." && pwd)/wineprefix}"
  if [ ! -d "$WINEPREFIX" ]; then
    timeout 240 wineboot -i >/dev/null 2>&1 || { echo "demo: cannot create the Wine prefix" >&2; exit 1; }
  fi
  cd "$dir" && timeout 120 wine ORVANE.EXE
  status=$?
  wineserver -w
  exit $status
fi
exec timeout 120 "$dir/demo"
