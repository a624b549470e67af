#!/usr/bin/env bash
# Installs the package from a native, a sanitizer and a win32 build tree
# into one prefix (DESTDIR honoured), replacing an earlier installation:
# every file that the earlier one listed in lib/orvane/installed-files.txt
# is removed first, so that nothing of an older version stays behind.
#
#   cmake/install-package.sh DESTDIR PREFIX NATIVE-TREE ASAN-TREE WIN32-TREE
set -eu
destdir=$1
prefix=$2
shift 2
# A relative PREFIX is taken from the directory make runs in: CMake and the
# manifest below need the absolute one.
case "$prefix" in
  "") echo "install: PREFIX is empty" >&2; exit 1 ;;
  /*) ;;
  *) prefix=$(pwd)/$prefix ;;
esac
root="$destdir$prefix"
manifest="$root/lib/orvane/installed-files.txt"

list=$(mktemp)
old=$(mktemp)
trap 'rm -f "$list" "$old"' EXIT
if [ -f "$manifest" ]; then
  cp "$manifest" "$old"
  while IFS= read -r file; do
    [ -n "$file" ] && rm -f "$root/$file"
  done <"$old"
  # Folders that only the package filled, deepest first; never the
  # prefix's own top-level ones.
  sed -n 's|/[^/]*$||p' "$old" | sort -u | awk -F/ '{ print NF "\t" $0 }' | sort -rn | cut -f2 |
    while IFS= read -r dir; do
      case "$dir" in ""|bin|include|lib|share|lib/cmake|lib/i386-linux-gnu|lib/i686-w64-mingw32|include/tools) continue ;; esac
      if [ -d "$root/$dir" ]; then rmdir --ignore-fail-on-non-empty "$root/$dir"; fi
    done
fi

for tree in "$@"; do
  DESTDIR="$destdir" cmake --install "$tree" --prefix "$prefix" >"$tree/install.log" || { cat "$tree/install.log" >&2; exit 1; }
  # (CMake writes the last line of its manifest without a newline.)
  awk '{ print }' "$tree/install_manifest.txt" | sed -e "s|^$root/||" -e "s|^$prefix/||" >>"$list"
done
mkdir -p "$(dirname "$manifest")"
echo "lib/orvane/installed-files.txt" >>"$list"
sort -u "$list" >"$manifest"
echo "installed $(wc -l <"$manifest") files under $root"
