#!/usr/bin/env bash
# Instructions per processReplacing call, counted by callgrind through the
# built plug-in library: a copy of it beside a design, loaded by
# morvane_probe as a host loads it, switched on at 48 kHz, warmed up, then
# CALLS calls of BLOCK frames counted and divided. The echo at block 16 by
# default; the per-function split of the counted calls follows.
#
#   bash bench/callgrind.sh                    # echo, block 16
#   bash bench/callgrind.sh large 128 2000     # DESIGN BLOCK CALLS
#
# DESIGN is an example's name or `large`. Needs valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."

design="${1:-echo}"
block="${2:-16}"
calls="${3:-10000}"

cmake --preset bench >/dev/null
cmake --build --preset bench --target morvane_probe morvane_vst dlx_examples -j 2 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp build/bench/formats/vst2/morvane.so "$work/$design.so"
if [ "$design" = large ]; then
  build/bench/bench/morvane_probe --write-large "$work/$design.sX"
else
  cp "build/bench/examples/$design.dlX" "$work/$design.sX"
fi

valgrind --tool=callgrind --callgrind-out-file="$work/out" --toggle-collect=morvane_probe_measured \
  build/bench/bench/morvane_probe "$work/$design.so" "$block" 3000 "$calls" >/dev/null 2>"$work/log"
total=$(callgrind_annotate --inclusive=yes "$work/out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')
echo "$design, block $block: $total instructions in $calls calls, $((total / calls)) per processReplacing call"
echo
echo "Instructions per call, inclusive, of the plug-in functions above 2 % of the total:"
callgrind_annotate --inclusive=yes --threshold=100 "$work/out" 2>/dev/null |
  awk -v calls="$calls" -v total="$total" '
    /^ *[0-9,]+ .*\(/ {
      if ($0 !~ /morvane::/) next
      n = $1; gsub(",", "", n); if (n + 0 < total * 0.02) next
      $1 = ""; sub(/^ +/, ""); sub(/\[.*$/, "")
      printf "%8.0f  %s\n", n / calls, $0
    }' | head -25
