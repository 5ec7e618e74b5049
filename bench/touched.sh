#!/usr/bin/env bash
# The bytes one block touches in one instance: valgrind's lackey traces every
# load and store of morvane_probe (the built plug-in library loaded as a host
# loads it), and the distinct 64-byte lines between the two marker stores
# around the measured call are counted. That is what an instance brings into
# the cache each time its turn comes; the host's own input and output
# buffers (BLOCK frames a channel) and the stack are among it.
#
#   bash bench/touched.sh                  # every example and large, block 128
#   bash bench/touched.sh 64 echo large    # BLOCK and designs
#
# Needs valgrind. Prints a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."

block="${1:-128}"
shift || true
cmake --preset bench >/dev/null
cmake --build --preset bench --target morvane_probe morvane_vst dlx_examples -j 2 >/dev/null
if (($#)); then
  designs=("$@")
else
  designs=()
  for f in build/bench/examples/*.dlX; do designs+=("$(basename "$f" .dlX)"); done
  designs+=(large)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "| design, block $block | lines touched | bytes touched | loads and stores |"
echo "|---|---:|---:|---:|"
for design in "${designs[@]}"; do
  cp build/bench/formats/vst2/morvane.so "$work/$design.so"
  if [ "$design" = large ]; then
    build/bench/bench/morvane_probe --write-large "$work/$design.sX"
  else
    cp "build/bench/examples/$design.dlX" "$work/$design.sX"
  fi
  # 32 blocks of warm-up: every line the block reads has been written.
  marker=$(valgrind --tool=lackey --trace-mem=yes --log-fd=3 \
    build/bench/bench/morvane_probe "$work/$design.so" "$block" 32 1 3>"$work/trace" 2>/dev/null |
    awk '/^marker/ {print $2}')
  marker=$(printf '%016x' "$marker")
  awk -v marker="$marker" '
    $1 == "S" || $1 == "L" || $1 == "M" {
      split($2, a, ","); addr = a[1]
      while (length(addr) < 16) addr = "0" addr
      if ($1 == "S" && addr == marker) { state++; next }
      if (state != 1) next
      accesses++
      # A 64-byte line: the address without its last six bits.
      digit = index("0123456789abcdef", substr(addr, 15, 1)) - 1
      lines[substr(addr, 1, 14) "/" int(digit / 4)] = 1
    }
    END { n = 0; for (l in lines) n++; printf "%d %d\n", n, accesses }' "$work/trace" >"$work/count"
  read -r lines accesses <"$work/count"
  printf '| %s | %d | %d | %d |\n' "$design" "$lines" "$((lines * 64))" "$accesses"
  rm -f "$work/trace"
done
