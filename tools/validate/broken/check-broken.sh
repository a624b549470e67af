#!/usr/bin/env bash
# Checks that orvane-validate catches every deliberately broken plug-in of
# this folder and passes the good ones:
#
#   tools/validate/broken/check-broken.sh [<win32 build dir>] [--runs N] [--seed S] [--level L]
#
# For each case it runs the validator and expects, for a broken plug-in,
# exit status 1, the summary line with at least one failure, and a FAIL
# line for the check that must see the fault; for a good one, exit status 0
# and no failure. One line per case ("ok    <dll>: ..." or "FAIL  <dll>:
# ..."), then a summary in GoogleTest's words, so that tools/run-tests.sh
# and the test script can read it like a test runner's.
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
build=
runs=20
seed=1
level=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --level) level=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    -*) echo "check-broken: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
build=$(cd "${build:-$repo/build/win32}" && pwd) || exit 2

validator="$repo/tools/validate/orvane-validate"
if [ ! -x "$validator" ]; then
  echo "check-broken: the validator launcher $validator is missing" >&2
  exit 2
fi
# The validator's host program of this build tree, unless one is given.
if [ -z "${ORVANE_VALIDATOR:-}" ] && [ -f "$build/validate/ORVANE.EXE" ]; then
  export ORVANE_VALIDATOR="$build/validate/ORVANE.EXE"
fi

broken="$build/validate/broken"
# Not a DLL at all: a text file under a DLL's name.
notadll="$build/validate/broken/not-a-dll.dll"
mkdir -p "$broken" && printf 'This is not a DLL.\n' >"$notadll"

# What each plug-in must give. "pass": exit 0, nothing failed. Otherwise an
# extended regular expression that the name of at least one FAIL line must
# match: the check that must see the fault.
#
#   plug-in                                    expected
cases=(
  "$broken/broken_none.dll"                    pass
  "$broken/broken_tiebreak.dll"                '^keep-line model: Keep (Topmost|Lowest) Line$'
  "$broken/broken_leak.dll"                    '^invoke: Keep (Topmost|Lowest) Line$'
  "$broken/broken_stdcall.dll"                 '^cdecl$'
  "$broken/broken_writeafterfree.dll"          '^invoke: Keep (Topmost|Lowest) Line$'
  "$broken/broken_unnarrowed.dll"              '^keep-line model: Keep (Topmost|Lowest) Line$'
  "$broken/broken_hiddenlayers.dll"            '^keep-line model: Keep (Topmost|Lowest) Line$'
  "$broken/broken_noexports.dll"               '^exports$'
  # "cdecl" makes the first calls of all six exports, in a worker under
  # the watchdog: it is the first check that meets a crash or a hang.
  "$broken/broken_crash.dll"                   '^cdecl$'
  "$broken/broken_hang.dll"                    '^cdecl$'
  "$notadll"                                   '^exports$'
  "$build/examples/zqexample.dll"              pass
  "$build/zqkeepline.dll"                      pass
)

total=0
passed=0
# A broken plug-in must never hang the validator: generous, but bounded.
limit=${CHECK_BROKEN_TIMEOUT:-600}
log_dir="$build/validate/broken/logs"
mkdir -p "$log_dir"

for ((i = 0; i < ${#cases[@]}; i += 2)); do
  dll=${cases[i]}
  expected=${cases[i + 1]}
  name=$(basename "$dll")
  total=$((total + 1))
  if [ ! -f "$dll" ]; then
    echo "FAIL  $name: not built ($dll)"
    continue
  fi
  log="$log_dir/${name%.dll}.log"
  timeout "$limit" "$validator" "$dll" --seed "$seed" --runs "$runs" --level "$level" >"$log" 2>&1
  rc=$?
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed, [0-9]+ warnings?$' "$log" | tail -n 1)
  failures=$(printf '%s\n' "$summary" | sed -nE 's/^[0-9]+ passed, ([0-9]+) failed.*/\1/p')
  failed_checks=$(sed -nE 's/^FAIL  (.*)$/\1/p' "$log")
  first_fail=$(printf '%s\n' "$failed_checks" | head -n 1)

  problem=
  if [ "$rc" -eq 124 ]; then
    problem="the validator did not finish within ${limit}s"
  elif [ -z "$summary" ]; then
    problem="no summary line (exit $rc)"
  elif [ "$expected" = pass ]; then
    if [ "$rc" -ne 0 ] || [ "$failures" != 0 ]; then
      problem="expected to pass, got exit $rc, $summary; first failure: ${first_fail:-none}"
    fi
  elif [ "$rc" -ne 1 ]; then
    problem="expected exit 1, got $rc ($summary)"
  elif [ "${failures:-0}" -eq 0 ]; then
    problem="exit 1 but the summary counts no failure ($summary)"
  elif ! printf '%s\n' "$failed_checks" | grep -qE "$expected"; then
    problem="no FAIL line for $expected; failed: $(printf '%s\n' "$failed_checks" | paste -sd, -)"
  fi

  if [ -n "$problem" ]; then
    echo "FAIL  $name: $problem (log: $log)"
  else
    passed=$((passed + 1))
    if [ "$expected" = pass ]; then
      echo "ok    $name: passes ($summary)"
    else
      echo "ok    $name: FAIL $(printf '%s\n' "$failed_checks" | grep -E "$expected" | head -n 1) ($summary)"
    fi
  fi
done

echo "[==========] $total tests from 1 test suite ran."
echo "[  PASSED  ] $passed tests."
if [ "$passed" -ne "$total" ]; then
  echo "[  FAILED  ] $((total - passed)) tests."
  exit 1
fi
exit 0
