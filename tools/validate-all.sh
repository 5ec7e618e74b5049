#!/usr/bin/env bash
# Installs every example in every format the build makes and runs
# `dlx validate` on each: strictness 10 by default (the long runs, for a
# nightly job), 5 in CI. Exit 1 when any check of any plug-in fails.
#   tools/validate-all.sh [--build DIR] [--strictness N]   (DIR: build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/ci
strictness=10
while [ "$#" -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --strictness) strictness="$2"; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--strictness N]" >&2; exit 2 ;;
  esac
done
dlx="$build/tools/dlx"
[ -x "$dlx" ] || { echo "no dlx at $dlx: build first" >&2; exit 2; }
formats="vst"
[ -f "$build/formats/clap/morvane.clap" ] && formats="$formats clap"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
failed=0
for example in examples/*.json; do
  name=$(basename "$example" .json)
  for format in $formats; do
    mkdir -p "$folder/$format"
    if ! "$dlx" install "$example" --name "$name" --dir "$folder/$format" --format "$format" --force > "$folder/out" 2>&1; then
      cat "$folder/out"
      failed=1
      continue
    fi
    extension=so
    [ "$format" = clap ] && extension=clap
    start=$(date +%s.%N)
    if "$dlx" validate "$folder/$format/$name.$extension" --strictness "$strictness" > "$folder/out" 2>&1; then
      status=ok
    else
      status=FAILED
      failed=1
      grep -E '^(FAIL|  the plug-in said)' "$folder/out" || cat "$folder/out"
    fi
    seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    printf '%-10s %-5s %-6s %6s s  %s\n' "$name" "$format" "$status" "$seconds" "$(tail -1 "$folder/out")"
  done
done
exit "$failed"
