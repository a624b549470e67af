#!/usr/bin/env bash
# The installed package as a plug-in developer meets it: installs it from
# the native, sanitizer and win32 trees (DESTDIR under build/package, so
# nothing is written outside build/), builds examples/template out of tree
# with each toolchain file, runs its test runner, validates and demonstrates
# its DLL with the installed programs, and checks the faults the package
# must catch (tests/package). Prints a gtest-style summary.
#
#   tests/package-test.sh REPOSITORY [WORK-DIR]
set -u
repo=$(cd "$1" && pwd)
work=${2:-$repo/build/package}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
dest=$work/root
prefix=/opt/orvane
pkg=$dest$prefix
# The installed programs' Wine prefix: the win32 tree's (as make test sets
# WINEPREFIX), else one under the work folder; never the user's own.
export XDG_CACHE_HOME=$work/cache
export WINEPREFIX=${WINEPREFIX:-$repo/build/win32/wineprefix}

ran=0
failed=0
failures=()
# case NAME COMMAND...: one test; its output goes to NAME.log.
case_() {
  local name=$1
  shift
  ran=$((ran + 1))
  echo "[ RUN      ] Package.$name"
  if "$@" >"$work/$name.log" 2>&1; then
    echo "[       OK ] Package.$name"
  else
    failed=$((failed + 1))
    failures+=("Package.$name")
    sed 's/^/    /' "$work/$name.log" | tail -n 25
    echo "[  FAILED  ] Package.$name"
  fi
}
fail() { echo "$*"; return 1; }
# expect_failure LOG PATTERN... COMMAND: COMMAND must fail, its output must
# hold every pattern.
expect_output() {
  local log=$1
  shift
  for pattern in "$@"; do
    grep -q -E -- "$pattern" "$log" || fail "missing from the output: $pattern"$'\n'"$(tail -n 20 "$log")" || return 1
  done
}

install_package() {
  "$repo/cmake/install-package.sh" "$dest" "$prefix" "$repo/build/native" "$repo/build/asan" "$repo/build/win32" || return 1
  for f in include/framework/orvaneframework.h include/framework/plugin.h include/tools/plugintests/plugintests.h \
    include/tools/validate/generator.h lib/cmake/OrvaneFramework/OrvaneFrameworkConfig.cmake \
    share/orvane/win32-toolchain.cmake share/orvane/native-toolchain.cmake \
    lib/i686-w64-mingw32/liborvaneframework.a lib/i386-linux-gnu/liborvaneframework.a \
    lib/i386-linux-gnu/asan/liborvaneframework.a lib/i386-linux-gnu/asan/liborvaneplugintests.a \
    lib/orvane/validate/ORVANE.EXE lib/orvane/demo/ORVANE.EXE lib/orvane/keepline/ORVANE.EXE \
    lib/orvane/keepline/render/render.sh; do
    [ -f "$pkg/$f" ] || fail "not installed: $f" || return 1
  done
  for f in bin/orvane-validate bin/orvane-demo bin/keepline; do
    [ -x "$pkg/$f" ] || fail "not installed as a program: $f" || return 1
  done
}

# An older installation's file that the new one no longer has goes.
reinstall_replaces_the_old_one() {
  mkdir -p "$pkg/include/framework/old"
  echo stale >"$pkg/include/framework/old/gone.h"
  echo include/framework/old/gone.h >>"$pkg/lib/orvane/installed-files.txt"
  echo mine >"$pkg/include/framework/mine.txt"  # not the package's: stays
  "$repo/cmake/install-package.sh" "$dest" "$prefix" "$repo/build/native" "$repo/build/asan" "$repo/build/win32" || return 1
  [ ! -e "$pkg/include/framework/old" ] || fail "the older installation's file or folder is still there" || return 1
  [ -f "$pkg/include/framework/mine.txt" ] || fail "a file the package never installed was removed" || return 1
  rm "$pkg/include/framework/mine.txt"
  while IFS= read -r f; do [ -e "$pkg/$f" ] || fail "listed but missing: $f" || return 1; done <"$pkg/lib/orvane/installed-files.txt"
}

configure() {  # configure SOURCE BUILD TOOLCHAIN [ARGS...]
  local source=$1 build=$2 toolchain=$3
  shift 3
  cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$pkg/share/orvane/$toolchain-toolchain.cmake" \
    -DCMAKE_PREFIX_PATH="$pkg" "$@"
}

template_dll() {
  configure "$repo/examples/template" "$work/template-win32" win32 || return 1
  cmake --build "$work/template-win32" -j 4 || return 1
  local dll=$work/template-win32/zqoctave.dll
  [ -f "$dll" ] || fail "no zqoctave.dll" || return 1
  local six="OrvaneExtensionEnumerate OrvaneExtensionGetMenuStatus OrvaneExtensionInit OrvaneExtensionInvoke OrvaneExtensionTerminate OrvaneExtensionVersion"
  local def
  def=$(sed -n 's/^    //p' "$work/template-win32/zqoctave.def" | sort | xargs)
  [ "$def" = "$six" ] || fail "the .def lists: $def" || return 1
  local exported
  exported=$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | xargs)
  [ "$exported" = "$six" ] || fail "the DLL exports: $exported" || return 1
  local imports
  imports=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z' | sort | xargs)
  [ "$imports" = "KERNEL32.DLL MSVCRT.DLL USER32.DLL" ] || fail "imports: $imports (the runtime is not static)" || return 1
  i686-w64-mingw32-objdump -t "$dll" | grep -q 'no symbols' || fail "the DLL is not stripped" || return 1
  grep -q -- '-O2' "$work/template-win32/CMakeFiles/zqoctave.dir/flags.make" || fail "not optimised" || return 1
}

template_tests() {
  configure "$repo/examples/template" "$work/template-native" native || return 1
  cmake --build "$work/template-native" -j 4 || return 1
  local log=$work/template-tests.out
  ORVANE_FREELISTS=off timeout 10 "$work/template-native/zqoctave_tests" >"$log" 2>&1 || { cat "$log"; return 1; }
  cat "$log"
  expect_output "$log" '"Octave Up"' '^[1-9][0-9]* passed, 0 failed$'
}

template_validates() {
  env -u ORVANE_VALIDATOR timeout 120 "$pkg/bin/orvane-validate" \
    "$work/template-win32/zqoctave.dll" --level 1 --seed 20261218 >"$work/validate.out" 2>&1
  local rc=$?
  cat "$work/validate.out"
  [ $rc -eq 0 ] && expect_output "$work/validate.out" '^[0-9]+ passed, 0 failed'
}

template_demo() {
  timeout 120 "$pkg/bin/orvane-demo" --plugin "$work/template-win32/zqoctave.dll" >"$work/demo.out" 2>&1 || { cat "$work/demo.out"; return 1; }
  expect_output "$work/demo.out" 'menu text: +"Octave Up"' '^Octave Up \(command 0\)' '@1024 +C4 E4 G4 +-> C5 E5 G5' \
    'frames left loaded: 0'
}

# One line naming the file, exit 2.
demo_refuses() {
  echo "not a DLL" >"$work/text.dll"
  local file
  for file in "$work/nothere.dll" "$work/text.dll" "$repo/build/win32/validate/broken/broken_noexports.dll"; do
    timeout 60 "$pkg/bin/orvane-demo" --plugin "$file" >"$work/refused.out" 2>"$work/refused.err"
    local rc=$?
    [ $rc -eq 2 ] || fail "$file: exit $rc" || return 1
    [ "$(wc -l <"$work/refused.err")" -eq 1 ] && grep -q -F "$file" "$work/refused.err" ||
      fail "$file: $(cat "$work/refused.err")" || return 1
  done
  grep -q 'does not export OrvaneExtensionVersion, .*OrvaneExtensionInvoke' "$work/refused.err" || fail "$(cat "$work/refused.err")"
}

# Natively: a note written after DeleteNote, an entry kept from the previous
# cell, a null note of a rest, a frame never freed, and a wrong result that
# the template's own check catches. Each fault with what its report shows.
faults_are_caught() {
  configure "$repo/tests/package" "$work/faults-native" native || return 1
  cmake --build "$work/faults-native" -j 4 || return 1
  local sanitized='ended by a sanitizer report above'
  local -A shows=(
    [stalenote]="AddressSanitizer: heap-use-after-free|in Iterate .*tests/package/stalenote.cpp:[0-9]+|$sanitized"
    [staleentry]="AddressSanitizer: heap-use-after-free|in Iterate .*tests/package/staleentry.cpp:[0-9]+|$sanitized"
    [crash]="tests/package/crash.cpp:[0-9]+:[0-9]+: runtime error: member call on null pointer|$sanitized"
    [leakframe]='"Leak Frame": 1 frame\(s\) left loaded'
    [toponly]="\"Top Only\": the plug-in's check failed: "
  )
  local fault log seed
  for fault in "${!shows[@]}"; do
    log=$work/$fault.out
    ORVANE_FREELISTS=off timeout 30 "$work/faults-native/zq${fault}_tests" >"$log" 2>&1 && fail "zq${fault}_tests passed" && return 1
    IFS='|' read -r -a patterns <<<"${shows[$fault]}"
    expect_output "$log" "${patterns[@]}" "^FAIL  seed [0-9]+, command 0 " \
      "reproduce: .*zq${fault}_tests --seed [0-9]+ --runs 1 --command 0" '^[0-9]+ passed, [1-9][0-9]* failed$' || return 1
    # The first seed reported reproduces the fault alone.
    seed=$(sed -n 's/^FAIL  seed \([0-9]*\),.*/\1/p' "$log" | head -n 1)
    ORVANE_FREELISTS=off timeout 30 "$work/faults-native/zq${fault}_tests" --seed "$seed" --runs 1 >"$log.again" 2>&1 &&
      fail "zq${fault}_tests: seed $seed passed alone" && return 1
    expect_output "$log.again" "${patterns[0]}" || return 1
  done
}

own_dllmain_links() {
  configure "$repo/tests/package" "$work/faults-win32" win32 || return 1
  cmake --build "$work/faults-win32" -j 4 || return 1
  [ -f "$work/faults-win32/zqowndllmain.dll" ] || fail "no zqowndllmain.dll"
}

bad_input_fails() {
  local log=$work/bad.out
  configure "$repo/tests/package" "$work/missing-source" native -DFAULT=missing-source >"$log" 2>&1 &&
    fail "a missing source configured" && return 1
  expect_output "$log" 'orvane_add_plugin\(zqmissing\): no such source file: nothere.cpp' || return 1

  i686-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -I"$pkg/include" "$repo/tests/package/emptytable.cpp" >"$log" 2>&1 &&
    fail "an empty command table compiled" && return 1
  expect_output "$log" 'the command table of a plug-in needs at least one entry' || return 1

  configure "$repo/tests/package" "$work/no-invoke" win32 -DFAULT=no-invoke >/dev/null 2>&1 || return 1
  cmake --build "$work/no-invoke" >"$log" 2>&1 && fail "a DLL without OrvaneExtensionInvoke built" && return 1
  expect_output "$log" 'OrvaneExtensionInvoke' || return 1
  [ ! -f "$work/no-invoke/zqnoinvoke.dll" ] || fail "the DLL without its export was left" || return 1

  # The check after linking, on a DLL that exports nothing.
  cp "$repo/build/win32/validate/broken/broken_noexports.dll" "$work/none.dll"
  cmake -DDLL="$work/none.dll" -DOBJDUMP=i686-w64-mingw32-objdump \
    -DEXPORTS=OrvaneExtensionVersion,OrvaneExtensionInit,OrvaneExtensionEnumerate,OrvaneExtensionGetMenuStatus,OrvaneExtensionTerminate,OrvaneExtensionInvoke \
    -P "$pkg/lib/cmake/OrvaneFramework/OrvaneCheckExports.cmake" >"$log" 2>&1 && fail "the check passed a DLL without exports" && return 1
  # CMake wraps its message to the width of the paths in it: match it as one line.
  tr -s ' \n' '  ' <"$log" >"$log.flat"
  expect_output "$log.flat" 'none.dll does not export OrvaneExtensionVersion' 'OrvaneExtensionInvoke' || return 1
  [ ! -f "$work/none.dll" ] || fail "the check left the DLL"
}

echo "[==========] Running the package tests."
case_ Installs install_package
if [ $failed -eq 0 ]; then
  case_ ReinstallReplacesTheOldOne reinstall_replaces_the_old_one
  case_ TemplateBuildsTheDll template_dll
  case_ TemplateTestsRunUnderTheSanitizers template_tests
  if [ -f "$work/template-win32/zqoctave.dll" ]; then
    case_ TemplateDllValidatesAtLevel1 template_validates
    case_ DemoRunsTheTemplate template_demo
  fi
  case_ DemoRefusesWhatIsNoPlugin demo_refuses
  case_ FaultsAreCaughtWithFileLineAndSeed faults_are_caught
  case_ APluginWithItsOwnDllMainLinks own_dllmain_links
  case_ BadInputFailsTheBuild bad_input_fails
fi
echo "[==========] $ran tests from 1 test suite ran."
echo "[  PASSED  ] $((ran - failed)) tests."
if [ $failed -ne 0 ]; then
  echo "[  FAILED  ] $failed tests, listed below:"
  for f in "${failures[@]}"; do echo "[  FAILED  ] $f"; done
  exit 1
fi
