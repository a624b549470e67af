#!/usr/bin/env bash
# Checks that orvane-validate catches every deliberately broken plug-in of
# this folder with the check meant to catch it, and passes the good ones:
#
#   tools/validate/broken/check-broken.sh [<win32 build dir>] [--seed S] [--jobs N]
#
# Each case runs the validator on one DLL with its own options (mostly
# --only the check at stake, so that the cases stay short) and expects, for
# a broken plug-in, every one of its patterns to match some line of the
# report (a FAIL or WARN line naming the check, and the reason where it
# matters); a FAIL case must also exit 1 with a summary that counts the
# failure, a WARN case count a warning. A good plug-in must exit 0 with 0 failed and
# 0 warnings. The cases run in parallel, each in a copy of the Wine prefix.
# One line per case ("ok    <dll>: ..." or "FAIL  <dll>: ..."), then a
# summary in GoogleTest's words, so that tools/run-tests.sh reads it like a
# test runner's.
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
build=
seed=1
jobs=6
while [ $# -gt 0 ]; do
  case $1 in
    --seed) seed=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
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
if [ -z "${ORVANE_VALIDATOR:-}" ] && [ -f "$build/validate/ORVANE.EXE" ]; then
  export ORVANE_VALIDATOR="$build/validate/ORVANE.EXE"
fi

broken="$build/validate/broken"
work=$(mktemp -d "${TMPDIR:-/tmp}/check-broken.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
# Not a DLL at all: a text file under a DLL's name.
notadll="$work/not-a-dll.dll"
printf 'This is not a DLL.\n' >"$notadll"

# The prefix to copy: the caller's, else the validator's own.
source_prefix=${WINEPREFIX:-$build/wineprefix-validate}
if [ ! -d "$source_prefix" ]; then
  mkdir -p "$(dirname "$source_prefix")"
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$source_prefix timeout 240 wineboot -i >/dev/null 2>&1 ||
    { echo "check-broken: cannot create the Wine prefix $source_prefix" >&2; exit 2; }
  WINEPREFIX=$source_prefix wineserver -w
fi

# plug-in | validator options | what the report must show: "pass", "usage"
# (exit 2 before any check runs), or extended regular expressions separated
# by " ;; ", each matching a line ("usage ;; ..." for a usage error that
# must say something in particular).
P='[0-9]+'
cases=(
  "broken_none.dll"            ""                      "pass"
  "broken_tiebreak.dll"        "--only keep-line"      "^FAIL  keep-line model: Keep (Topmost|Lowest) Line ;; note slots differ"
  "broken_leak.dll"            "--only invoke"         "^FAIL  invoke: Keep Topmost Line$ ;; never freed \(leaked\): staff $P measure $P layer $P ;; ^FAIL  invoke: Keep Lowest Line: same fault as invoke: Keep Topmost Line"
  "broken_leakone.dll"         "--only invoke"         "^FAIL  invoke: Keep ;; : 1 frame\(s\) never freed \(leaked\): staff $P measure $P layer $P$"
  "broken_doublefree.dll"      "--only invoke"         "^FAIL  invoke: Keep ;; frame\(s\) freed twice"
  "broken_stdcall.dll"         "--only cdecl"          "^FAIL  cdecl$ ;; popped 16 bytes \(its arguments: stdcall\?\)"
  "broken_clobberebx.dll"      "--only cdecl"          "^FAIL  cdecl$ ;; OrvaneExtensionInvoke: EBX not kept$"
  "broken_clobberesi.dll"      "--only cdecl"          "^FAIL  cdecl$ ;; OrvaneExtensionInvoke: ESI not kept$"
  "broken_clobberedi.dll"      "--only cdecl"          "^FAIL  cdecl$ ;; OrvaneExtensionInvoke: EDI not kept$"
  "broken_clobberebp.dll"      "--only cdecl"          "^FAIL  cdecl$ ;; OrvaneExtensionInvoke: EBP not kept$"
  "broken_fpuprecision.dll"    "--only cdecl"          "^FAIL  cdecl$ ;; OrvaneExtensionInvoke: FPU control word not kept \(0x0[23]7F, left 0x007F\)$"
  "broken_mxcsr.dll"           "--only cdecl"          "^FAIL  cdecl$ ;; OrvaneExtensionInvoke: MXCSR not kept \(0x1F80, left 0x9FC0\)$"
  "broken_directionflag.dll"   "--only cdecl"          "^FAIL  cdecl$ ;; OrvaneExtensionInvoke: direction flag left set$"
  "broken_writeafterfree.dll"  "--only invoke"         "^FAIL  invoke: Keep ;; written after (it was freed|its free)"
  "broken_writebefore.dll"     "--only invoke"         "^FAIL  invoke: Keep ;; written before its entry array"
  "broken_writepast.dll"       "--only invoke"         "^FAIL  invoke: Keep ;; written past the end of its entry array"
  "broken_headerwrite.dll"     "--only invoke"         "^FAIL  invoke: Keep ;; its header was written \(tupletCount\)"
  "broken_unnarrowed.dll"      "--only keep-line"      "^FAIL  keep-line model: Keep ;; asked for $P frame\(s\), expected $P"
  "broken_hiddenlayers.dll"    "--only keep-line"      "^FAIL  keep-line model: Keep ;; asked for $P frame\(s\), expected $P"
  "broken_noflags2.dll"        "--only keep-line"      "^FAIL  keep-line model: Keep ;; flags 0x[0-9A-F]+/0x[0-9A-F]+, expected"
  "broken_keepbit7.dll"        "--only keep-line"      "^FAIL  keep-line model: Keep ;; flags 0x[0-9A-F]+/0x[0-9A-F]+, expected"
  "broken_noteslot.dll"        "--only keep-line"      "^FAIL  keep-line model: Keep ;; note slots differ"
  "broken_notecount.dll"       "--only keep-line"      "^FAIL  keep-line model: Keep ;; noteCount $P, expected 1"
  "broken_entrybytes.dll"      "--only keep-line"      "^FAIL  keep-line model: Keep ;; other bytes differ"
  "broken_dropentry.dll"       "--only keep-line"      "^FAIL  keep-line model: Keep ;; : $P entries, expected $P"
  "broken_tupletbytes.dll"     "--only keep-line"      "^FAIL  keep-line model: Keep ;; tuplet records differ"
  "broken_stafffirst.dll"      "--only keep-line"      "^FAIL  keep-line model: Keep ;; asked for ($P) frame\(s\), expected \1; load $P was staff $P measure $P layer $P, expected staff"
  "broken_menuword1.dll"       "--only menu"           "^FAIL  menu$ ;; command words 2, 0 \(expected 1, 0\)"
  "broken_menuword2.dll"       "--only menu"           "^FAIL  menu$ ;; command words 1, 1 \(expected 1, 0\)"
  "broken_initflags.dll"       "--only handshake"      "^FAIL  handshake$ ;; OrvaneExtensionInit on flag word 0xF0F0F0F0 left 0x00000001"
  "broken_laterlifetime.dll"   "--only lifetimes"      "^FAIL  lifetimes$ ;; lifetime 2 does not repeat lifetime 1"
  "broken_crashwithheld.dll"   "--only withheld"       "^FAIL  withheld: OX_InstToSlot$ ;; crashed: access violation"
  "broken_runningversion.dll"  "--only versions"       "^FAIL  versions$ ;; the version parameter follows the running version word"
  "broken_noversionstore.dll"  "--only versions"       "^FAIL  versions$ ;; running version older \(0x0B000000\): OX_LoadEData 'SOMN' \(measure-number region\) with 196 bytes, but a host of that word has the 88-byte earlier layout"
  "broken_zerowiden.dll"       "--only edge"           "^FAIL  edge answers: Keep ;; OX_GetMaxLayers answering -1: the score changed"
  "broken_longhang.dll"        "--only long --timeout 2" "^FAIL  long regions: Keep ;; a hang"
  "broken_heapexhaust.dll"     "--heap=page --runs 3 --only invoke" "^FAIL  invoke: Keep ;; the page heap ran out of address space"
  "broken_heapfence.dll"       "--heap=page --runs 3 --only invoke" "^FAIL  invoke: Keep ;; a heap block of 10 bytes was written after its end \(seen when it was freed\)"
  "broken_heapoverrun.dll"     "--heap=page --runs 3 --only invoke" "reading address 0x[0-9A-F]+ \(0 byte\(s\) past the end of a heap block of 16 bytes: an overrun\)"
  "broken_heapdoublefree.dll"  "--heap=page --runs 3 --only invoke" "^FAIL  invoke: Keep ;; free of 0x[0-9A-F]+, a block already freed \(freed twice\)"
  # Four of its six blocks come without a promise of zeros (new, malloc,
  # HeapAlloc, realloc's grown part): each frees a pointer read from one.
  # The two that promise zeros (calloc, HEAP_ZERO_MEMORY) must stay quiet.
  "broken_uninitread.dll"      "--heap=page --runs 3 --only invoke" "^FAIL  invoke: Keep ;; run $P: 4 free\(s\) of a pointer the host never handed out$"
  # An end mark one past the tuplet array: two bytes that land in the host's
  # heap unseen unless the array, like the entries, lies between guards.
  "broken_tupletend.dll"       "--only invoke"         "^FAIL  invoke: Keep Topmost Line$ ;; run $P: frame of staff $P measure $P layer $P \(saved\): written past the end of its tuplet array \($P tuplet\(s\), byte $P\)$"
  # A helper thread nothing ends: one that waits is found after FreeLibrary
  # (and ended); one that wakes usually crashes in the unloaded code first,
  # named as such, but on a busy machine may be found before it wakes.
  "broken_threadleft.dll"      "--only lifetimes"      "^FAIL  lifetimes$ ;; lifetime 1: 1 thread\(s\) that the plug-in started still running after FreeLibrary, in code that is gone: end them in OrvaneExtensionTerminate \(the first started at broken_threadleft\.dll\+0x[0-9A-F]+\)$"
  "broken_threadticking.dll"   "--only lifetimes"      "^FAIL  lifetimes$ ;; (crashed: access violation .*executing address .*; on a thread the plug-in started \(at its \+0x[0-9A-F]+\) and left running after FreeLibrary: end it in OrvaneExtensionTerminate|lifetime 1: 1 thread\(s\) that the plug-in started still running after FreeLibrary, in code that is gone)"
  "broken_editunbalanced.dll"  "--only invoke"         "^FAIL  invoke: Keep ;; edit depth not back where it was: $P OX_StartOrvaneEdit against 0"
  "broken_extraexports.dll"    "--only exports"        "^WARN  exports$ ;; exported beside the six: .*_OrvaneExtensionVersion@4"
  "broken_cuttext.dll"         "--only menu"           "^WARN  menu$ ;; description holds exactly 63 characters and a zero: text may have been cut"
  "broken_lookupeverycall.dll" "--only invoke"         "^WARN  invoke: Keep ;; OX_GetMaxLayers $P times"
  "broken_nosave.dll"          "--only invoke"         "^WARN  invoke: Keep ;; freed without any save attempted \(staff $P measure $P layer $P"
  "broken_nodllmain.dll"       "--only lifetimes"      "^WARN  lifetimes$ ;; $P heap block\(s\) of $P bytes still allocated by the plug-in after FreeLibrary"
  "broken_noexports.dll"       ""                      "^FAIL  exports$"
  # The first calls of all six exports happen in a worker under the
  # watchdog and belong to "cdecl": the first check that meets a crash or hang.
  "broken_crash.dll"           ""                      "^FAIL  cdecl$ ;; crashed: access violation .* at broken_crash\.dll\+0x"
  "broken_hang.dll"            "--only cdecl"          "^FAIL  cdecl$ ;; a hang"
  # A hang that keeps printing: the plug-in's output is no progress, and
  # its last lines come with the report.
  "broken_printhang.dll"       "--only cdecl --timeout 2" "^FAIL  cdecl$ ;; no answer within 2 s \(a hang\) ;; the plug-in's last output \($P line\(s\) in all\):$ ;; ^        broken: measure $P$"
  "NOTADLL"                    ""                      "^FAIL  exports$ ;; not a DLL"
  # A newcomer's plug-in on the framework: the page heap sees a write through
  # a deleted note, a write through a kept note after the notes were rebuilt
  # and a read of an entry whose cell is gone, and names the
  # line when the DLL has symbols.
  "broken_newcomer.dll"        "--heap=page --runs 100" "pass"
  "broken_noteafterdelete.dll" "--level 2 --runs 100 --only invoke" "writing address 0x[0-9A-F]+ \(inside a heap block of $P bytes that the plug-in had freed ;; no symbols in the DLL"
  "broken_keptnoteafterdelete.dll" "--level 2 --runs 100 --only invoke" "writing address 0x[0-9A-F]+ \(inside a heap block of $P bytes that the plug-in had freed ;; no symbols in the DLL"
  # The same command reaching past the selection, which no model sees for
  # a command other than keep-line: every command may change only the
  # region's cells, and in its first and last measure only from its start
  # and up to its end position.
  "broken_wholedocument.dll"   "--only invoke"         "^FAIL  invoke: Thin Chords$ ;; command 0 changed staff $P measure $P layer $P, outside the region \(the region is measures $P to $P, staves $P to $P\)"
  "broken_pastend.dll"         "--only invoke"         "^FAIL  invoke: Thin Chords$ ;; command 0 changed staff $P measure $P layer $P, outside the region ;; command 0 changed staff $P measure $P layer $P, entries after position $P where the region ends"
  "broken_wholemeasures.dll"   "--only invoke"         "^FAIL  invoke: Thin Chords$ ;; command 0 changed staff $P measure $P layer $P, entries before position $P where the region starts ;; command 0 changed staff $P measure $P layer $P, entries after position $P where the region ends"
  "broken_staleentry.dll"      "--level 2 --runs 100 --only invoke" "reading address 0x[0-9A-F]+ \(inside a heap block of $P bytes that the plug-in had freed ;; broken_staleentry\.dll\+0x[0-9A-F]+: .*Iterate.* at .*newcomer\.cpp:$P"
  # Numbers out of range are usage errors, never wrapped or replaced by a
  # default: a leaking plug-in would otherwise pass on no documents at all,
  # or run a number of them nobody asked for.
  "broken_leak.dll"            "--only invoke --runs 4294967296" "usage ;; ^orvane-validate: --runs 4294967296: not a whole number from 1 to 100000000$"
  "broken_leak.dll"            "--only invoke --runs 3000000000" "usage ;; ^orvane-validate: --runs 3000000000: not a whole number"
  "broken_leak.dll"            "--only invoke --runs 0"          "usage ;; ^orvane-validate: --runs 0: not a whole number"
  "broken_leak.dll"            "--only invoke --runs -1"         "usage ;; ^orvane-validate: --runs -1: not a whole number"
  "broken_leak.dll"            "--only invoke --runs +20"        "usage ;; ^orvane-validate: --runs \+20: not a whole number"
  "broken_leak.dll"            "--only invoke --seed 18446744073709551616" "usage ;; ^orvane-validate: --seed 18446744073709551616: not a number from 0 to 18446744073709551615$"
  "broken_leak.dll"            "--only invoke --seed -1"         "usage ;; ^orvane-validate: --seed -1: not a number"
  "broken_leak.dll"            "--only invoke --timeout 0"       "usage ;; ^orvane-validate: --timeout 0: not a whole number from 1 to 86400$"
  "broken_leak.dll"            "--only invoke --timeout 4294967297" "usage ;; ^orvane-validate: --timeout 4294967297: not a whole number"
  # Correct plug-ins that do legitimate but unusual things: a helper thread
  # stopped and waited for in OrvaneExtensionTerminate; one that leaves
  # through FreeLibraryAndExitThread, the module going with it a moment
  # after FreeLibrary; one that allocates while the command does; a heap of
  # its own destroyed whole; fixed Local/Global blocks resized; a thread_local
  # with a destructor, for which the runtime keeps the DLL loaded (a
  # warning of its own, but no failure of the checks that reload it).
  "broken_correctthreadjoined.dll"     "--only lifetimes"              "pass"
  "broken_correctthreadselfunload.dll" ""                              "pass"
  "broken_correctthreadinvoke.dll"     "--heap=page --only invoke"     "pass"
  "broken_correctprivateheap.dll"      "--only lifetimes"              "pass"
  "broken_correctlocalglobal.dll"      "--heap=page --only keep-line"  "pass"
  "broken_correcttls.dll"              "--only withheld"               "pass"
  "broken_correcttls.dll"              "--only lifetimes"              "^WARN  lifetimes$ ;; ^      the DLL stayed loaded after FreeLibrary: later lifetimes were not fresh$"
  # And what the other checks must let pass: the FPU and MXCSR changed and
  # restored within a call, a vectored handler met and removed, zeroed and
  # grown blocks read only where written, cells loaded twice and saved in
  # an odd order, twenty commands. C++ exceptions caught inside a call pass
  # every check but one: the static runtime's blocks for them stay after
  # FreeLibrary, and do pile up when the host loads the DLL again.
  "broken_correctfpurestored.dll"      ""                              "pass"
  "broken_correctvectored.dll"         ""                              "pass"
  "broken_correctheapkept.dll"         "--heap=page"                   "pass"
  "broken_correctframeorder.dll"       ""                              "pass"
  "broken_correctmanycommands.dll"     ""                              "pass"
  "broken_correctexceptions.dll"       "--heap=page --only lifetimes"  "^WARN  lifetimes$ ;; heap block\(s\) of $P bytes still allocated by the plug-in after FreeLibrary"
  "../../examples/zqexample.dll" ""                    "pass"
  "../../zqkeepline.dll"       ""                      "pass"
)

# Runs case $1 (an index into cases) and writes its verdict line to
# $work/<index>.verdict.
run_case() {
  local i=$1 dll=${cases[$1]} options=${cases[$1 + 1]} expected=${cases[$1 + 2]}
  [ "$dll" = NOTADLL ] && dll=$notadll || dll=$broken/$dll
  local name log prefix rc summary failures warnings problem pattern
  name=$(basename "$dll")
  log="$work/$i.log"
  if [ ! -f "$dll" ]; then
    echo "FAIL  $name: not built ($dll)" >"$work/$i.verdict"
    return
  fi
  # A copy of the prefix per case: hard links for the big unchanging files,
  # real copies of the registry files that Wine rewrites.
  prefix="$work/prefix-$i"
  cp -al "$source_prefix" "$prefix" 2>/dev/null || cp -a "$source_prefix" "$prefix"
  for reg in "$prefix"/*.reg; do [ -f "$reg" ] && cp --remove-destination "$source_prefix/$(basename "$reg")" "$reg"; done
  # shellcheck disable=SC2086
  WINEPREFIX=$prefix timeout "${CHECK_BROKEN_TIMEOUT:-300}" "$validator" "$dll" --seed "$seed" --runs 20 $options >"$log" 2>&1 </dev/null
  rc=$?
  WINEPREFIX=$prefix wineserver -w
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed, [0-9]+ warnings?$' "$log" | tail -n 1)
  failures=$(printf '%s\n' "$summary" | sed -nE 's/^[0-9]+ passed, ([0-9]+) failed.*/\1/p')
  warnings=$(printf '%s\n' "$summary" | sed -nE 's/.* failed, ([0-9]+) warnings?$/\1/p')
  problem=
  if [ "$rc" -eq 124 ]; then
    problem="the validator did not finish in time"
  elif [ "${expected%% ;; *}" = usage ]; then
    if [ "$rc" -ne 2 ] || [ -n "$summary" ]; then
      problem="expected a usage error (exit 2, no check run), got exit $rc${summary:+ ($summary)}"
    else
      while IFS= read -r pattern; do
        [ -n "$pattern" ] || continue
        grep -qE -- "$pattern" "$log" || { problem="no line matches: $pattern"; break; }
      done < <(printf '%s\n' "$expected" | sed 's/ ;; /\n/g' | tail -n +2)
    fi
  elif [ -z "$summary" ]; then
    problem="no summary line (exit $rc)"
  elif [ "$expected" = pass ]; then
    if [ "$rc" -ne 0 ] || [ "$failures" != 0 ] || [ "$warnings" != 0 ]; then
      problem="expected to pass, got exit $rc, $summary; first: $(grep -E '^(FAIL|WARN)' "$log" | head -n 1)"
    fi
  else
    case $expected in
      ^FAIL*) { [ "$rc" -eq 1 ] && [ "${failures:-0}" -gt 0 ]; } || problem="expected exit 1 and a failure, got exit $rc ($summary)" ;;
      # A warning case may trip other checks beside it (a plug-in that never
      # saves also leaves the score unchanged, which the model fails).
      ^WARN*) { [ "$rc" -le 1 ] && [ "${warnings:-0}" -gt 0 ]; } || problem="expected a warning, got exit $rc ($summary)" ;;
      *) [ "$rc" -ne 2 ] || problem="usage error ($summary)" ;;
    esac
    if [ -z "$problem" ]; then
      while IFS= read -r pattern; do
        [ -n "$pattern" ] || continue
        grep -qE -- "$pattern" "$log" || { problem="no line matches: $pattern"; break; }
      done < <(printf '%s\n' "$expected" | sed 's/ ;; /\n/g')
    fi
  fi
  if [ -n "$problem" ]; then
    { echo "FAIL  $name${options:+ ($options)}: $problem"; grep -E -A2 '^(FAIL|WARN)' "$log" | head -n 12 | sed 's/^/      /'; } >"$work/$i.verdict"
  elif [ "$expected" = pass ]; then
    echo "ok    $name${options:+ ($options)}: passes ($summary)" >"$work/$i.verdict"
  elif [ "${expected%% ;; *}" = usage ]; then
    echo "ok    $name${options:+ ($options)}: $(grep -m 1 -E '^orvane-validate: ' "$log")" >"$work/$i.verdict"
  else
    echo "ok    $name${options:+ ($options)}: $(grep -E -- "$(printf '%s\n' "$expected" | sed 's/ ;; .*//')" "$log" | head -n 1) ($summary)" >"$work/$i.verdict"
  fi
  rm -rf "$prefix"
}

running=0
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  run_case "$i" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

total=0
passed=0
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  total=$((total + 1))
  if [ -f "$work/$i.verdict" ]; then
    cat "$work/$i.verdict"
    grep -q '^ok' "$work/$i.verdict" && passed=$((passed + 1))
  else
    echo "FAIL  ${cases[i]}: no verdict"
  fi
done

echo "[==========] $total tests from 1 test suite ran."
echo "[  PASSED  ] $passed tests."
if [ "$passed" -ne "$total" ]; then
  echo "[  FAILED  ] $((total - passed)) tests."
  exit 1
fi
exit 0
