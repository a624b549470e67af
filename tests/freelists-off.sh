#!/usr/bin/env bash
# The framework's free lists switched off from outside: the collection and
# note-entry tests again, in a process started with ORVANE_FREELISTS=off,
# where nothing may be kept for reuse.
#   tests/freelists-off.sh RUNNER [wine]
set -u
runner=$1
mode=${2:-}
export ORVANE_FREELISTS=off
filter='--gtest_filter=Collection.*:FreeLists.*'
if [ "$mode" = wine ]; then
  cd "$(dirname "$runner")" && exec wine "$(basename "$runner")" "$filter"
fi
exec "$runner" "$filter"
