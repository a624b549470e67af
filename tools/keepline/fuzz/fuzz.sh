#!/usr/bin/env bash
# keepline's fuzz target (keepline_fuzz.cpp): builds it in build/fuzz with
# clang-14 (32-bit, like the rest; AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's i386 runtime from libclang-rt-14-dev), then
#
#   fuzz.sh --seeds        runs every seed once (the seeds here, the fixtures,
#                          the samples and the tests' data), one process each
#   fuzz.sh --seconds N    fuzzes for N seconds from those seeds; what it finds
#                          goes to build/fuzz/corpus, a failing input to
#                          build/fuzz/artifacts
#
# and ends with "fuzz: N passed, 0 failed" (N inputs run), or with the count
# of failures and a non-zero exit.
set -u
shopt -s nullglob
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build="$root/build/fuzz"
keepline="$root/tools/keepline"

usage() { echo "usage: $0 --seeds | --seconds N" >&2; exit 2; }
mode=${1:-}
case "$mode" in
  --seeds) [ $# -eq 1 ] || usage ;;
  --seconds) [ $# -eq 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || usage ;;
  *) usage ;;
esac

mkdir -p "$build"
log="$build/build.log"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_LIBRARY_ARCHITECTURE=i386-linux-gnu >"$log" 2>&1 ||
    { tail -n 40 "$log"; echo "fuzz: cannot configure $build"; exit 1; }
fi
cmake --build "$build" -j6 --target keepline_fuzz >>"$log" 2>&1 ||
  { tail -n 40 "$log"; echo "fuzz: cannot build keepline_fuzz (log: $log)"; exit 1; }
fuzzer="$build/keepline_fuzz"

seeds=("$here"/seeds/* "$keepline"/fixtures/*.musicxml "$keepline"/samples/*.musicxml "$keepline"/tests/data/*.musicxml)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

if [ "$mode" = --seeds ]; then
  passed=0 failed=0
  for seed in "${seeds[@]}"; do
    if out=$("$fuzzer" "$seed" 2>&1); then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      printf '%s\n' "$out" | tail -n 30
      echo "fuzz: FAILED on $seed"
    fi
  done
  echo "fuzz: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

# The bounded run: libFuzzer's own loop, its new inputs in build/fuzz/corpus.
seconds=$2
mkdir -p "$build/corpus" "$build/artifacts" "$build/seeds"
# libFuzzer takes folders: the seeds gathered into one of the build's own.
rm -f "$build"/seeds/*
# Numbered, so that seeds of one name from two folders are both there.
for i in "${!seeds[@]}"; do cp "${seeds[$i]}" "$build/seeds/$i-$(basename "${seeds[$i]}")"; done
out="$build/last-run.log"
"$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" "$build/corpus" "$build/seeds" >"$out" 2>&1
status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$out" | tail -n 1)
if [ "$status" -eq 0 ]; then
  echo "fuzz: ${runs:-0} passed, 0 failed"
  exit 0
fi
grep -v '^#[0-9]' "$out" | tail -n 40
echo "fuzz: $(( ${runs:-1} > 0 ? ${runs:-1} - 1 : 0 )) passed, 1 failed (the input: $build/artifacts/$(ls -t "$build"/artifacts/ 2>/dev/null | head -n 1); log: $out)"
exit 1
