#!/usr/bin/env bash
# keepline --dll next to the native run on a generated 10 MB score of two
# staves: the real DLL under Wine through the win32 runner, with a Wine
# server already running (one that has served a program) and with none, beside a bare start of the runner
# (no arguments: it exits at once, so that is what starting Wine costs).
# Medians of five rounds, each round running every variant once; the
# differences are taken within a round, so that a load that drifts over
# the run weighs on both sides alike.
#
#   bench/keepline_dll.sh <keepline> <runner ORVANE.EXE> <zqkeepline.dll> <work dir>
#
# Uses a Wine prefix of its own in the work dir (made on first use, about
# 20 s), so that stopping its server between the cold runs stops nobody
# else's. Fails when an output of --dll differs from the native one.
set -eu
tool=$1
runner=$2
dll=$3
dir=$4
rounds=5
mkdir -p "$dir"
here=$(cd "$(dirname "$0")" && pwd)
score="$dir/realistic-2x10MB.musicxml"
[ -f "$score" ] || python3 "$here/make_realistic.py" --staves 2 --megabytes 10 "$score" >/dev/null

unset DISPLAY
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" KEEPLINE_RUNNER="$runner"
export WINEPREFIX="$(cd "$dir" && pwd)/wineprefix-dll"
if [ ! -d "$WINEPREFIX" ]; then
  timeout 240 wineboot -i >/dev/null 2>&1 || { echo "keepline_dll: cannot create the Wine prefix $WINEPREFIX" >&2; exit 1; }
  wineserver -w
fi

# seconds CMD...: runs CMD, its output discarded, and prints its wall time.
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
noServer() { wineserver -k 2>/dev/null || true; wineserver -w; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }
minus() { awk -v a="$1" -v b="$2" -v c="${3:-0}" 'BEGIN { printf "%.3f", a - b - c }'; }

native=() warm=() bareWarm=() cold=() bareCold=() warmOver=() coldOver=()
status=0
for round in $(seq "$rounds"); do
  # A server that has served a program before: with its own processes
  # started, as after any recent run of Wine.
  wineserver -p 60
  seconds wine "$runner" >/dev/null
  n=$(seconds "$tool" top "$score" -o "$dir/dll-native.musicxml")
  w=$(seconds "$tool" top "$score" -o "$dir/dll-warm.musicxml" --dll "$dll")
  bw=$(seconds wine "$runner")
  noServer
  bc=$(seconds wine "$runner")
  noServer
  c=$(seconds "$tool" top "$score" -o "$dir/dll-cold.musicxml" --dll "$dll")
  noServer
  native+=("$n") warm+=("$w") bareWarm+=("$bw") cold+=("$c") bareCold+=("$bc")
  warmOver+=("$(minus "$w" "$n")") coldOver+=("$(minus "$c" "$n" "$bc")")
  for out in warm cold; do
    if ! cmp -s "$dir/dll-native.musicxml" "$dir/dll-$out.musicxml"; then
      echo "keepline_dll: round $round: the --dll output ($out) differs from the native one" >&2
      status=1
    fi
  done
done

verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "within" : "OVER") }'; }
wo=$(median "${warmOver[@]}") co=$(median "${coldOver[@]}")
echo "keepline --dll against the native run: $(basename "$score") ($(awk -v b="$(wc -c <"$score")" 'BEGIN { printf "%.1f", b / 1e6 }') MB), median of $rounds rounds"
printf '  %-44s %s s\n' "native" "$(median "${native[@]}")"
printf '  %-44s %s s\n' "bare start of the runner, Wine server running" "$(median "${bareWarm[@]}")"
printf '  %-44s %s s   over native: %s s (%s 0.3 s)\n' "--dll, Wine server running" "$(median "${warm[@]}")" "$wo" \
  "$(verdict "$wo" 0.3)"
printf '  %-44s %s s\n' "bare start of the runner, no Wine server" "$(median "${bareCold[@]}")"
printf '  %-44s %s s   over native and the bare start: %s s (%s 0.1 s)\n' "--dll, no Wine server" \
  "$(median "${cold[@]}")" "$co" "$(verdict "$co" 0.1)"
[ "$status" -eq 0 ] && echo "  the --dll outputs are the native one, byte for byte"
exit "$status"
