#!/usr/bin/env bash
# keepline's fuzz targets: keepline_fuzz.cpp (what the tool does to a score
# file) and xmltree_fuzz.cpp (the single pass that builds the tree against
# pugixml and the checks). Builds them in build/fuzz with clang-14 (32-bit,
# like the rest; AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer's i386 runtime from libclang-rt-14-dev), then
#
#   fuzz.sh --seeds        runs every seed once through each target (the
#                          seeds here, the fixtures, the samples and the
#                          tests' data), one process each
#   fuzz.sh --seconds N    fuzzes each target for N seconds in turn from
#                          those seeds; what it finds goes to
#                          build/fuzz/corpus (keepline_fuzz) and
#                          build/fuzz/corpus-xmltree, a failing input to
#                          build/fuzz/artifacts
#
# A target's name after either mode runs that target alone. Ends with
# "fuzz: N passed, 0 failed" (N inputs run, all targets together), or with
# the count of failures and a non-zero exit.
set -u
shopt -s nullglob
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build="$root/build/fuzz"
keepline="$root/tools/keepline"

usage() { echo "usage: $0 --seeds [TARGET] | --seconds N [TARGET]   (TARGET: keepline_fuzz or xmltree_fuzz)" >&2; exit 2; }
mode=${1:-}
targets=(keepline_fuzz xmltree_fuzz)
case "$mode" in
  --seeds) [ $# -le 2 ] || usage; only=${2:-} ;;
  --seconds) [ $# -ge 2 ] && [ $# -le 3 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || usage; only=${3:-} ;;
  *) usage ;;
esac
if [ -n "$only" ]; then
  case " ${targets[*]} " in *" $only "*) targets=("$only") ;; *) usage ;; esac
fi

mkdir -p "$build"
log="$build/build.log"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_LIBRARY_ARCHITECTURE=i386-linux-gnu >"$log" 2>&1 ||
    { tail -n 40 "$log"; echo "fuzz: cannot configure $build"; exit 1; }
fi
for target in "${targets[@]}"; do
  cmake --build "$build" -j6 --target "$target" >>"$log" 2>&1 ||
    { tail -n 40 "$log"; echo "fuzz: cannot build $target (log: $log)"; exit 1; }
done

seeds=("$here"/seeds/* "$keepline"/fixtures/*.musicxml "$keepline"/samples/*.musicxml "$keepline"/tests/data/*.musicxml)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

if [ "$mode" = --seeds ]; then
  passed=0 failed=0
  for target in "${targets[@]}"; do
    for seed in "${seeds[@]}"; do
      if out=$("$build/$target" "$seed" 2>&1); then
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
        printf '%s\n' "$out" | tail -n 30
        echo "fuzz: $target FAILED on $seed"
      fi
    done
  done
  echo "fuzz: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

# The bounded runs: libFuzzer's own loop per target, its new inputs in a
# corpus folder of its own.
seconds=$2
mkdir -p "$build/artifacts" "$build/seeds"
# libFuzzer takes folders: the seeds gathered into one of the build's own.
rm -f "$build"/seeds/*
# Numbered, so that seeds of one name from two folders are both there.
for i in "${!seeds[@]}"; do cp "${seeds[$i]}" "$build/seeds/$i-$(basename "${seeds[$i]}")"; done
total=0
for target in "${targets[@]}"; do
  case "$target" in
    keepline_fuzz) corpus="$build/corpus" out="$build/last-run.log" ;;
    *) corpus="$build/corpus-${target%_fuzz}" out="$build/last-run-${target%_fuzz}.log" ;;
  esac
  mkdir -p "$corpus"
  "$build/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/${target%_fuzz}-" "$corpus" "$build/seeds" >"$out" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$out" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    grep -v '^#[0-9]' "$out" | tail -n 40
    echo "fuzz: $(( total + (${runs:-1} > 0 ? ${runs:-1} - 1 : 0) )) passed, 1 failed ($target; the input: $build/artifacts/$(ls -t "$build"/artifacts/ 2>/dev/null | head -n 1); log: $out)"
    exit 1
  fi
  echo "fuzz: $target ran ${runs:-0} inputs in $seconds s"
  total=$((total + ${runs:-0}))
done
echo "fuzz: $total passed, 0 failed"
exit 0
