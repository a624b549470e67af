#!/usr/bin/env bash
# make docs: the framework's API reference pages, OUT/html/index.html, from
# its headers. Then a second pass over the headers of the classes that a
# command works with, which fails on any public member of theirs that has no
# comment.
#
#   docs/make-docs.sh OUT
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$root" || exit 1
command -v doxygen >/dev/null || { echo "docs: doxygen is not installed (tools/deps.sh docs)" >&2; exit 1; }

export ORVANE_DOCS_OUT=$out ORVANE_DOCS_INPUT="framework binding/frames.h binding/hostrecords.h" \
  ORVANE_DOCS_EXTRACT_ALL=YES ORVANE_DOCS_EXTRACT_ALL_NOT=NO ORVANE_DOCS_HTML=YES ORVANE_DOCS_LOG="$out/warnings.log"
doxygen docs/Doxyfile || exit 1

# The checked classes, with what they build on (for inherited comments).
checked="framework/entries/note.h framework/entries/noteentry.h framework/entries/entrycell.h
framework/core/browser.h framework/core/iterator.h framework/regions/region.h framework/core/collection.h"
export ORVANE_DOCS_OUT=$out/check ORVANE_DOCS_INPUT="$(echo $checked) framework/core/base.h framework/regions/cell.h binding" \
  ORVANE_DOCS_EXTRACT_ALL=NO ORVANE_DOCS_EXTRACT_ALL_NOT=YES ORVANE_DOCS_HTML=YES ORVANE_DOCS_LOG="$out/check.log"
mkdir -p "$out/check"
doxygen docs/Doxyfile || exit 1
pattern=$(echo $checked | sed 's/ /|/g')
if grep -E "^($root/)?($pattern):[0-9]+: warning" "$out/check.log" | sort -u >"$out/undocumented.log" && [ -s "$out/undocumented.log" ]; then
  cat "$out/undocumented.log" >&2
  echo "docs: $(wc -l <"$out/undocumented.log") undocumented public members of the classes a command works with" >&2
  exit 1
fi
echo "docs: $out/html/index.html"
