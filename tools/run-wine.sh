#!/usr/bin/env bash
# Runs one win32 program of a build under Wine, in that build's own prefix,
# without a display: tools/run-wine.sh <dir> <program.exe> [args...]
set -u
dir=$1
program=$2
shift 2
unset DISPLAY
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
build=$(cd "$dir/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
if [ ! -d "$WINEPREFIX" ]; then
  timeout 240 wineboot -i >/dev/null 2>&1 || { echo "run-wine: cannot create the Wine prefix $WINEPREFIX" >&2; exit 1; }
  wineserver -w
fi
cd "$dir" && timeout 280 wine "$program" "$@"
status=$?
wineserver -w
exit $status
