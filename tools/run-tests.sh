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

root=$(cd "$(dirname "$0")/.." && pwd)
failed=0
while IFS= read -r runner; do
  [ -n "$runner" ] || continue
  # "@validate DLL ARGS...": the plug-in validator on a DLL, judged by its
  # summary line "N passed, N failed, N warnings".
  if [ "${runner#@validate }" != "$runner" ]; then
    set -- ${runner#@validate }
    dll=$1
    name="validate ${dll#"$build"/} ${*:2}"
    log="$build/validate-$(basename "$dll").log"
    [ -f "$build/validate/ORVANE.EXE" ] && export ORVANE_VALIDATOR="$build/validate/ORVANE.EXE"
    timeout 600 "$root/tools/validate/orvane-validate" "$@" >"$log" 2>&1 </dev/null
    rc=$?
    summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
    if [ "$rc" -ne 0 ] || [ -z "$summary" ]; then
      echo "FAIL  $name (exit $rc): ${summary:-no validator summary}"
      grep -E -A3 '^FAIL' "$log" | head -n 40
      failed=1
    else
      echo "ok    $name: $summary"
    fi
    continue
  fi
  # "@script PATH ARGS...": a script that prints a test summary as the
  # runners do.
  if [ "${runner#@script }" != "$runner" ]; then
    set -- ${runner#@script }
    name="$(basename "$1")"
    log="$build/$(basename "$1").log"
    timeout 900 "$@" >"$log" 2>&1 </dev/null
    rc=$?
  else
    name=${runner#"$build"/}
    log="$runner.log"
    if [ "$mode" = wine ]; then
      (cd "$(dirname "$runner")" && timeout 300 wine "$(basename "$runner")") >"$log" 2>&1
    else
      timeout 300 "$runner" >"$log" 2>&1
    fi
    rc=$?
  fi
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
