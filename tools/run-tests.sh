#!/usr/bin/env bash
# Runs every test runner that a build lists in its test-runners.txt, prints
# each runner's summary, and fails when any runner fails or runs no test.
#
#   tools/run-tests.sh <build dir> [wine]
set -u
build=$(cd "$1" && pwd) || exit 1
mode=${2:-}
list="$build/test-runners.txt"
if [ ! -s "$list" ]; then
  echo "run-tests: $list is missing or empty" >&2
  exit 1
fi

if [ "$mode" = wine ]; then
  unset DISPLAY
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX="${WINEPREFIX:-$(cd "$build" && pwd)/wineprefix}"
  if [ ! -d "$WINEPREFIX" ]; then
    timeout 240 wineboot -i >/dev/null 2>&1 || { echo "run-tests: cannot create the Wine prefix $WINEPREFIX" >&2; exit 1; }
    wineserver -w
  fi
fi

failed=0
while IFS= read -r runner; do
  [ -n "$runner" ] || continue
  name=${runner#"$build"/}
  log="$runner.log"
  if [ "$mode" = wine ]; then
    (cd "$(dirname "$runner")" && timeout 300 wine "$(basename "$runner")") >"$log" 2>&1
  else
    timeout 300 "$runner" >"$log" 2>&1
  fi
  rc=$?
  summary=$(grep -E '^\[==========\] [0-9]+ tests? from .* ran\.' "$log" | tail -n 1)
  passed=$(grep -E '^\[  PASSED  \] [0-9]+ tests?\.' "$log" | tail -n 1 | grep -oE '[0-9]+' | head -n 1)
  skipped=$(grep -E '^\[  SKIPPED \] [0-9]+ tests?,' "$log" | tail -n 1 | grep -oE '[0-9]+' | head -n 1)
  ran=$(printf '%s\n' "$summary" | grep -oE '^\[==========\] [0-9]+' | grep -oE '[0-9]+$')
  if [ "$rc" -ne 0 ] || [ -z "$ran" ] || [ "$ran" -eq 0 ]; then
    echo "FAIL  $name (exit $rc): ${summary:-no test summary}"
    grep -E '^\[  FAILED  \]|Failure|error|ERROR|Sanitizer' "$log" | head -n 40
    failed=1
  else
    echo "ok    $name: ${ran} tests ran, ${passed:-0} passed${skipped:+, $skipped skipped}"
  fi
done <"$list"

if [ "$mode" = wine ]; then wineserver -w; fi
exit $failed
