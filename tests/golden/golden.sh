#!/usr/bin/env bash
# The sound of every example, pinned. Each example is rendered through the
# real plug-in (dlx render) over seeded noise and over an impulse, at 44.1
# and 48 kHz, at every program, and the raw float samples are hashed. The
# other sound checks compare two of our own implementations with each
# other; these hashes catch a change that moves both alike.
#
#   tests/golden/golden.sh DLX EXAMPLES_DIR             check against hashes.txt
#   tests/golden/golden.sh DLX EXAMPLES_DIR --refresh   rewrite hashes.txt
#
# Refresh only after a change that is meant to change the sound, and say so
# in the commit.
set -euo pipefail

dlx="$1"
examples="$2"
mode="${3:-check}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
expected="$here/hashes.txt"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

declare -A signals=(
  [noise]="--signal noise --seed 7 --level -6 --length 2"
  [impulse]="--signal impulse --level -3 --length 0.25 --tail 1.75"
)

actual="$work/hashes.txt"
for design in "$examples"/*.json; do
  name="$(basename "$design" .json)"
  programs="$("$dlx" info "$design" | sed -n 's/^programs[[:space:]]*\([0-9]*\).*/\1/p')"
  [ -n "$programs" ] || { echo "golden: no program count for $name" >&2; exit 1; }
  for rate in 44100 48000; do
    for program in $(seq 0 $((programs - 1))); do
      for signal in impulse noise; do
        out="$work/$name-$rate-$program-$signal.raw"
        # shellcheck disable=SC2086
        "$dlx" render "$design" ${signals[$signal]} --rate "$rate" --program "$program" \
          --format float --quiet -o "$out"
        printf '%s %s %s %s %s\n' "$name" "$rate" "$program" "$signal" \
          "$(sha256sum "$out" | cut -d' ' -f1)" >>"$actual"
      done
    done
  done
done

if [ "$mode" = "--refresh" ]; then
  cp "$actual" "$expected"
  echo "golden: wrote $(wc -l <"$expected") hashes to $expected"
  exit 0
fi

if ! diff -u "$expected" "$actual" >"$work/diff"; then
  echo "golden: renders differ from tests/golden/hashes.txt (example rate program signal hash):" >&2
  grep '^[-+][a-z]' "$work/diff" >&2 || true
  echo "golden: if the change of sound is meant, refresh with: bash tests/golden/golden.sh $dlx $examples --refresh" >&2
  exit 1
fi
echo "golden: $(wc -l <"$actual") renders match"
