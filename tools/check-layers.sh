#!/bin/sh
# Include arrows between the core folders point down only: a file may
# include its own folder and the folders below it, never one above. The
# order, top to bottom, is the data below; a folder of the tree outside it
# (tools/, tests/, bench/) is no place for core code to reach into.
# Usage: tools/check-layers.sh [SOURCE_DIR]   (exit 1 on any upward include)
set -eu
cd "${1:-$(dirname "$0")/..}"

LAYERS="formats shell design engine modules network values base"

rank() {
    n=0
    for layer in $LAYERS; do
        n=$((n + 1))
        [ "$layer" = "$1" ] && { echo "$n"; return; }
    done
    echo 0
}

bad=0
for from in $LAYERS; do
    from_rank=$(rank "$from")
    for file in $(find "$from" -type f \( -name '*.h' -o -name '*.cpp' \) | sort); do
        for target in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/.*/\1/p' "$file" | sort -u); do
            [ "$target" = "$from" ] && continue
            to_rank=$(rank "$target")
            if [ "$to_rank" -eq 0 ] || [ "$to_rank" -lt "$from_rank" ]; then
                echo "upward include: $file includes $target/ (order: $LAYERS)" >&2
                grep -n "#[[:space:]]*include[[:space:]]*\"$target/" "$file" | sed "s|^|  $file:|" >&2
                bad=1
            fi
        done
    done
done
[ "$bad" -eq 0 ] && echo "include arrows point down: $LAYERS"
exit "$bad"
