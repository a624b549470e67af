#!/usr/bin/env bash
# The installed package as a plug-in developer meets it: installs it from
# the native, sanitizer and win32 trees (DESTDIR under a folder of its own
# in build/, so nothing is written outside it and two runs at once do not
# meet), builds examples/template out of tree
# with each toolchain file, runs its test runner, validates and demonstrates
# its DLL with the installed programs, and checks the faults the package
# must catch (tests/package). Prints a gtest-style summary. The work
# folder (build/package.XXXXXX unless one is given) goes when every case
# passed and stays, with each case's log, when one failed.
#
#   tests/package-test.sh REPOSITORY [WORK-DIR]
set -u
repo=$(cd "$1" && pwd)
if [ $# -ge 2 ]; then
  work=$2
  rm -rf "$work"
  mkdir -p "$work" || exit 1
else
  mkdir -p "$repo/build" && work=$(mktemp -d -p "$repo/build" package.XXXXXX) || exit 1
fi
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
  expect_output "$log" '"Octave Up"' '^[1-9][0-9]* passed, 0 failed$' || return 1
  # No documents would be no test: --runs 0 (or a sign) is a usage error.
  local runs
  for runs in 0 -1; do
    "$work/template-native/zqoctave_tests" --runs "$runs" >"$log.refused" 2>&1
    [ $? -eq 2 ] || fail "--runs $runs was not refused: $(cat "$log.refused")" || return 1
  done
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
  grep -q 'does not export OrvaneExtensionVersion, .*OrvaneExtensionInvoke' "$work/refused.err" || fail "$(cat "$work/refused.err")" || return 1
  # What it takes is asked with --help, not learnt from a refusal.
  "$pkg/bin/orvane-demo" --help >"$work/help.out" 2>&1 || fail "--help: exit $?" || return 1
  expect_output "$work/help.out" '^usage: orvane-demo \[--plugin PLUGIN\.dll\]' 'WINEDEBUG=-all,\+debugstr'
}

# Natively: a note written after DeleteNote, an entry kept from the previous
# cell, a null note of a rest, a frame never freed, and three wrong results
# that the template's own check catches (only the top note moved, nothing
# moved, the chords beside the region moved). Each fault with what its report shows.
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
    [nothing]="\"Nothing\": the plug-in's check failed: .* moved by 0 steps, not 7 \\(it is in the region\\)"
    [wholemeasures]="\"Whole Measures\": the plug-in's check failed: .* moved by 7 steps, not 0 \\(the command was not given it\\)"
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

# find_package with a version: the same major version is found with either
# toolchain, another is refused naming the version installed, and a 64-bit
# configure hears that plug-ins are 32-bit rather than of an unsuitable
# version. The installed version is the one keepline prints.
version_is_checked() {
  local log=$work/version.out want toolchain
  for toolchain in win32 native; do
    for want in 1 1.0 1.0.0; do
      configure "$repo/tests/package/version" "$work/version-$toolchain-$want" $toolchain -DWANT=$want >"$log" 2>&1 ||
        fail "$toolchain, find_package(OrvaneFramework $want): $(tail -n 15 "$log")" || return 1
      expect_output "$log" "OrvaneFramework 1\.0\.0 for $want" || return 1
    done
    for want in 2.0 0.9 1.1; do
      configure "$repo/tests/package/version" "$work/version-$toolchain-$want" $toolchain -DWANT=$want >"$log" 2>&1 &&
        fail "$toolchain: find_package(OrvaneFramework $want) found 1.0.0" && return 1
      tr -s ' \n' '  ' <"$log" >"$log.flat"
      expect_output "$log.flat" 'version: 1\.0\.0' || return 1
    done
  done
  # The developer's own CMake and compiler, 64-bit, without a toolchain file.
  cmake -S "$repo/tests/package/version" -B "$work/version-64" -DCMAKE_PREFIX_PATH="$pkg" >"$log" 2>&1 &&
    fail "a 64-bit configure found the package" && return 1
  tr -s ' \n' '  ' <"$log" >"$log.flat"
  expect_output "$log.flat" 'Orvane plug-ins are 32-bit: configure with .*win32-toolchain.cmake' || return 1
  local keepline
  keepline=$("$pkg/bin/keepline" --version) || return 1
  grep -q -F "1.0.0" <<<"$keepline" || fail "keepline --version says $keepline, the package 1.0.0"
}

# Two sibling folders that each call find_package: the second folder's
# plug-in is built like the first, its .def holds the six exports, it is
# optimised, and natively its test runner runs under the sanitizers.
sibling_folders_configure_alike() {
  configure "$repo/tests/package/siblings" "$work/siblings-win32" win32 || return 1
  cmake --build "$work/siblings-win32" -j 4 || return 1
  local six="OrvaneExtensionEnumerate OrvaneExtensionGetMenuStatus OrvaneExtensionInit OrvaneExtensionInvoke OrvaneExtensionTerminate OrvaneExtensionVersion"
  local folder def flags
  for folder in one two; do
    def=$(sed -n 's/^    //p' "$work/siblings-win32/$folder/zq$folder.def" | sort | xargs)
    [ "$def" = "$six" ] || fail "$folder: the .def lists: $def" || return 1
    flags=$work/siblings-win32/$folder/CMakeFiles/zq$folder.dir
    grep -q -- '-O2' "$flags/flags.make" && grep -q -- '-flto' "$flags/flags.make" ||
      fail "$folder: not optimised: $(cat "$flags/flags.make")" || return 1
    grep -q -- '-flto' "$flags/link.txt" && grep -q -- '-static-libstdc++' "$flags/link.txt" ||
      fail "$folder: linked without the plug-in options: $(cat "$flags/link.txt")" || return 1
    i686-w64-mingw32-objdump -t "$work/siblings-win32/$folder/zq$folder.dll" | grep -q 'no symbols' ||
      fail "$folder: the DLL is not stripped" || return 1
  done

  configure "$repo/tests/package/siblings" "$work/siblings-native" native || return 1
  cmake --build "$work/siblings-native" -j 4 || return 1
  local log=$work/siblings.out
  ORVANE_FREELISTS=off timeout 30 "$work/siblings-native/one/zqone_tests" >"$log" 2>&1 ||
    fail "zqone_tests: $(tail -n 20 "$log")" || return 1
  expect_output "$log" '^[1-9][0-9]* passed, 0 failed$' || return 1
  ORVANE_FREELISTS=off timeout 30 "$work/siblings-native/two/zqtwo_tests" >"$log" 2>&1 &&
    fail "zqtwo_tests passed a use after free: $(tail -n 5 "$log")" && return 1
  expect_output "$log" 'AddressSanitizer: heap-use-after-free' 'in Iterate .*tests/package/stalenote.cpp:[0-9]+' \
    '^[0-9]+ passed, [1-9][0-9]* failed$'
}

# The plug-in's name is a target with both toolchains: an include folder,
# a definition and a library given to it afterwards reach its sources (the
# fixture does not compile or link without them).
plugin_target_takes_usage_requirements() {
  configure "$repo/tests/package/usage" "$work/usage-win32" win32 || return 1
  cmake --build "$work/usage-win32" -j 4 || return 1
  timeout 120 "$pkg/bin/orvane-demo" --plugin "$work/usage-win32/zqusage.dll" >"$work/usage-demo.out" 2>&1 ||
    fail "$(tail -n 20 "$work/usage-demo.out")" || return 1
  expect_output "$work/usage-demo.out" 'menu text: +"Usage Menu"' || return 1
  configure "$repo/tests/package/usage" "$work/usage-native" native || return 1
  cmake --build "$work/usage-native" -j 4 || return 1
  local log=$work/usage.out
  ORVANE_FREELISTS=off timeout 30 "$work/usage-native/zqusage_tests" >"$log" 2>&1 || fail "$(tail -n 20 "$log")" || return 1
  expect_output "$log" '"Usage Menu"' '^[1-9][0-9]* passed, 0 failed$'
}

# A Debug or RelWithDebInfo build keeps the DLL's symbols and line
# information (what the validator needs to name a crash by function and
# line); Release and MinSizeRel strip them, as the default build does
# (TemplateBuildsTheDll). Every one of them is optimised.
symbol_builds_keep_symbols() {
  local type dll
  for type in Debug RelWithDebInfo Release MinSizeRel; do
    configure "$repo/tests/package" "$work/type-$type" win32 -DCMAKE_BUILD_TYPE=$type || return 1
    cmake --build "$work/type-$type" -j 4 || return 1
    dll=$work/type-$type/zqowndllmain.dll
    grep -q -- '-O2' "$work/type-$type/CMakeFiles/zqowndllmain.dir/flags.make" || fail "$type: not optimised" || return 1
    case $type in
      Debug|RelWithDebInfo)
        ! i686-w64-mingw32-objdump -t "$dll" | grep -q 'no symbols' || fail "$type: the DLL is stripped" || return 1
        i686-w64-mingw32-objdump -h "$dll" | grep -q '\.debug_line' || fail "$type: the DLL has no line information" || return 1
        ;;
      *)
        i686-w64-mingw32-objdump -t "$dll" | grep -q 'no symbols' || fail "$type: the DLL is not stripped" || return 1
        ;;
    esac
  done
}

# Each installed header compiles on its own, with either compiler.
headers_compile_alone() {
  local list=$work/headers.txt
  (cd "$pkg/include" && find . -name '*.h' | sed 's|^\./||' | sort) >"$list"
  [ -s "$list" ] || fail "no headers installed" || return 1
  mkdir -p "$work/headers"
  local header tu failed=0
  while IFS= read -r header; do
    tu=$work/headers/$(echo "$header" | tr '/' '_').cpp
    printf '#include "%s"\n' "$header" >"$tu"
    g++ -m32 -std=c++20 -fsyntax-only -I"$pkg/include" "$tu" >"$tu.native.log" 2>&1 ||
      { echo "natively, $header alone:"; head -n 5 "$tu.native.log"; failed=1; }
    i686-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -I"$pkg/include" "$tu" >"$tu.win32.log" 2>&1 ||
      { echo "win32, $header alone:"; head -n 5 "$tu.win32.log"; failed=1; }
  done <"$list"
  echo "$(wc -l <"$list") headers"
  [ $failed -eq 0 ]
}

# A relative PREFIX is taken from the directory the installation runs in.
relative_prefix_installs() {
  mkdir -p "$work/relative"
  (cd "$work/relative" &&
    "$repo/cmake/install-package.sh" "" here/orvane "$repo/build/native" "$repo/build/asan" "$repo/build/win32") || return 1
  local root=$work/relative/here/orvane
  [ -f "$root/lib/cmake/OrvaneFramework/OrvaneFrameworkConfig.cmake" ] || fail "nothing installed under $root" || return 1
  [ -f "$root/lib/orvane/validate/ORVANE.EXE" ] || fail "the win32 tree's files are not under $root" || return 1
  ! grep -q '^/' "$root/lib/orvane/installed-files.txt" || fail "the manifest holds absolute paths" || return 1
  while IFS= read -r f; do [ -e "$root/$f" ] || fail "listed but missing: $f" || return 1; done <"$root/lib/orvane/installed-files.txt"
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
  case_ FindPackageChecksTheVersion version_is_checked
  case_ SiblingFoldersConfigureAlike sibling_folders_configure_alike
  case_ PluginTargetTakesUsageRequirements plugin_target_takes_usage_requirements
  case_ SymbolBuildsKeepSymbols symbol_builds_keep_symbols
  case_ InstalledHeadersCompileAlone headers_compile_alone
  case_ RelativePrefixInstalls relative_prefix_installs
fi
echo "[==========] $ran tests from 1 test suite ran."
echo "[  PASSED  ] $((ran - failed)) tests."
if [ $failed -ne 0 ]; then
  echo "[  FAILED  ] $failed tests, listed below:"
  for f in "${failures[@]}"; do echo "[  FAILED  ] $f"; done
  echo "the cases' logs and builds are in $work"
  exit 1
fi
[ $# -ge 2 ] || rm -rf "$work"
