#!/usr/bin/env bash
# Installs every example in every format the build makes and runs
# `dlx validate` on each: strictness 10 by default (the long runs, for a
# nightly job), 5 in CI. `--random N` adds N random designs (those of the
# walk-against-block test, written by the build's write_random_designs).
# Plug-ins are checked a few at a time (--jobs). Exit 1 when any check of
# any plug-in fails.
#   scripts/validate-all.sh [--build DIR] [--strictness N] [--random N] [--jobs N]   (DIR: build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/ci
strictness=10
random=0
jobs=4
while [ "$#" -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --strictness) strictness="$2"; shift 2 ;;
    --random) random="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--strictness N] [--random N] [--jobs N]" >&2; exit 2 ;;
  esac
done
dlx="$build/dlx/dlx"
[ -x "$dlx" ] || { echo "no dlx at $dlx: build first" >&2; exit 2; }
formats="vst"
[ -f "$build/formats/clap/morvane.clap" ] && formats="$formats clap"
[ -f "$build/formats/lv2/morvane_lv2.so" ] && formats="$formats lv2"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

designs=(examples/*.json)
if [ "$random" -gt 0 ]; then
  mkdir -p "$folder/random"
  "$build/tests/kit/write_random_designs" "$folder/random" "$random"
  designs+=("$folder"/random/*.dlX)
fi

# One plug-in: installed alone in its own folder (random designs share a
# unique id), validated; the result in $folder/results/INDEX.
check() {
  local index="$1" design="$2" format="$3"
  local name extension=so place="$folder/plugins/$index" result="$folder/results/$index"
  name=$(basename "$design")
  name="${name%.*}"
  name="${name//-/_}"
  [ "$format" = clap ] && extension=clap
  [ "$format" = lv2 ] && extension=lv2  # the bundle folder
  mkdir -p "$place"
  if ! "$dlx" install "$design" --name "$name" --dir "$place" --format "$format" > "$place/install" 2>&1; then
    if [ "${design##*.}" = dlX ] && grep -q -E "not a usable design|refuse" "$place/install"; then
      # A random design the plug-in refuses is not a plug-in to check.
      printf '%-14s %-5s refused by the plug-in, skipped\n' "$name" "$format" > "$result"
    else
      { printf '%-14s %-5s FAILED to install\n' "$name" "$format"; cat "$place/install"; } > "$result"
    fi
    return
  fi
  local start status seconds
  start=$(date +%s.%N)
  if "$dlx" validate "$place/$name.$extension" --strictness "$strictness" > "$place/out" 2>&1; then
    status=ok
  else
    status=FAILED
  fi
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  {
    printf '%-14s %-5s %-6s %6s s  %s\n' "$name" "$format" "$status" "$seconds" "$(tail -1 "$place/out")"
    [ "$status" = ok ] || grep -E '^(FAIL|  the plug-in said)' "$place/out" || cat "$place/out"
  } > "$result"
  rm -rf "$place"
}

mkdir -p "$folder/results" "$folder/plugins"
index=0
for design in "${designs[@]}"; do
  for format in $formats; do
    index=$((index + 1))
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    check "$(printf '%05d' "$index")" "$design" "$format" &
  done
done
wait
cat "$folder"/results/*
if grep -q -E '^\S+ +\S+ +FAILED' "$folder"/results/*; then
  echo "some plug-ins failed"
  exit 1
fi
echo "all plug-ins passed at strictness $strictness"
