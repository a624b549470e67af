#!/usr/bin/env bash
# The keepline tool end to end on generated scores of 100 and 1,000 measures
# of 8 staves: read, command and write times, best of three runs.
#   bench/keepline_tool.sh <keepline binary> <work dir>
set -eu
tool=$1
dir=$2
mkdir -p "$dir"
here=$(cd "$(dirname "$0")" && pwd)
echo "keepline tool benchmark: 8 staves (4 piano parts), chords of 2 to 4 notes; best of 3 runs"
for measures in 100 1000; do
  score="$dir/score-$measures.musicxml"
  [ -f "$score" ] || python3 "$here/make_score.py" "$measures" 8 "$score"
  best=""
  for run in 1 2 3; do
    start=$EPOCHREALTIME
    line=$("$tool" top "$score" -o "$dir/out-$measures.musicxml" --timings | tail -n 1)
    end=$EPOCHREALTIME
    total=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$total" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$total; bestline=$line; fi
  done
  echo "$measures measures: $best s end to end;${bestline#*:}"
done
