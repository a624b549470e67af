#!/usr/bin/env bash
# Makes sure this Debian machine has what the build needs. As root it
# installs what is missing; as another user it prints the commands to run
# and fails.
#
#   tools/deps.sh native   # the native and sanitizer builds
#   tools/deps.sh all      # also the Windows cross build and Wine
set -u
scope=${1:-all}
# The keepline tool: 32-bit XML and zip libraries beside the 64-bit ones,
# CLI11 and nlohmann-json (headers only), rsvg-convert for its pictures,
# and clang with its runtime for the tool's fuzz target (libFuzzer).
packages="make cmake g++ g++-multilib lib32asan8 lib32ubsan1 googletest libpugixml-dev:i386 libzip-dev:i386 libcli11-dev nlohmann-json3-dev librsvg2-bin clang-14 libclang-rt-14-dev"
if [ "$scope" = all ]; then
  packages="$packages g++-mingw-w64-i686 wine wine32:i386"
fi
# The API reference pages (make docs).
if [ "$scope" = docs ]; then
  packages="$packages doxygen"
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=""
for p in $packages; do
  installed "$p" || missing="$missing $p"
done
# The picture renderer's npm package (Verovio), from the npm registry; any
# user may install it, into tools/keepline/render/node_modules.
render=$(cd "$(dirname "$0")/keepline/render" 2>/dev/null && pwd)
if [ "$scope" = all ] && [ -n "$render" ] && [ ! -d "$render/node_modules/verovio" ]; then
  if command -v npm >/dev/null 2>&1; then
    (cd "$render" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) ||
      { echo "deps: npm ci in $render failed (pictures will not be drawn)" >&2; }
  else
    echo "deps: npm is missing: install Node.js to draw pictures (keepline --render)" >&2
  fi
fi

[ -z "$missing" ] && exit 0

needs_i386=no
case "$missing" in *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || needs_i386=yes ;; esac

commands=()
[ "$needs_i386" = yes ] && commands+=("dpkg --add-architecture i386")
commands+=("apt-get update")
commands+=("DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends$missing")

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages:$missing" >&2
  echo "Run these as root, then try again:" >&2
  for c in "${commands[@]}"; do echo "  $c" >&2; done
  exit 1
fi

echo "Installing:$missing"
for c in "${commands[@]}"; do
  echo "+ $c"
  sh -c "$c" || { echo "deps: '$c' failed" >&2; exit 1; }
done
