#!/bin/sh
# Engraves a MusicXML score to a PNG on a white background:
#   render.sh IN.musicxml OUT.png [A-B]
# (A-B: measures by position, a pickup is measure 1; default the whole score),
# every page stacked into one tall picture. Its last line on standard output
# is "notes N", the notes the engraver drew.
# Needs Node with this folder's `npm install` done, and rsvg-convert
# (Debian librsvg2-bin).
set -eu

if [ "$#" -lt 2 ] || [ "$#" -gt 3 ]; then
    echo "usage: render.sh IN.musicxml OUT.png [A-B]" >&2
    exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
in=$1
out=$2
svg=$(mktemp "${TMPDIR:-/tmp}/keepline-render.XXXXXX.svg")
trap 'rm -f "$svg"' EXIT

if [ ! -d "$here/node_modules/verovio" ]; then
    echo "render.sh: verovio is not installed: run 'npm install' in $here" >&2
    exit 1
fi
command -v rsvg-convert >/dev/null 2>&1 || {
    echo "render.sh: rsvg-convert not found (Debian package librsvg2-bin)" >&2
    exit 1
}

if [ "$#" -eq 3 ]; then
    drawn=$(node "$here/render.js" "$in" "$svg" --measures "$3")
else
    drawn=$(node "$here/render.js" "$in" "$svg")
fi

# Verovio's SVG is transparent; write next to the output and rename, so a
# failed conversion leaves no half-written picture.
tmp_png="$out.tmp.$$"
if ! rsvg-convert -b white -f png -o "$tmp_png" "$svg"; then
    rm -f "$tmp_png"
    echo "render.sh: rsvg-convert failed on $in" >&2
    exit 1
fi
mv -f "$tmp_png" "$out"
printf '%s\n' "$drawn" | tail -n 1
