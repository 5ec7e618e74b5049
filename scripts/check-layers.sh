#!/bin/sh
# Include arrows point down only: a file may include its own floor and the
# floors below it, never one above, and every include names its file from the
# project's root. The floors, top to bottom, are the data below; a floor
# inside another's folder (dlx/studio inside dlx) is a floor of its own, and
# a file belongs to the deepest floor whose folder holds it. tests/ and
# bench/ sit outside: nothing on a floor may reach into them.
# Usage: scripts/check-layers.sh [SOURCE_DIR]   (exit 1 on any upward include)
set -eu
cd "${1:-$(dirname "$0")/..}"

FLOORS="dlx/cli dlx/studio dlx hosts formats plugin design engine modules network values base"

# The floor of a path: the deepest floor folder that holds it; empty for none.
floor_of() {
    best=""
    for floor in $FLOORS; do
        case "$1" in
            "$floor"/*) [ ${#floor} -gt ${#best} ] && best=$floor ;;
        esac
    done
    echo "$best"
}

rank() {
    n=0
    for floor in $FLOORS; do
        n=$((n + 1))
        [ "$floor" = "$1" ] && { echo "$n"; return; }
    done
    echo 0
}

bad=0
for top in $(for floor in $FLOORS; do echo "${floor%%/*}"; done | sort -u); do
    [ -d "$top" ] || continue
    for file in $(find "$top" -type f \( -name '*.h' -o -name '*.cpp' \) -not -path '*/node_modules/*' | sort); do
        from=$(floor_of "$file")
        from_rank=$(rank "$from")
        for target in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" | sort -u); do
            case "$target" in
                */*) ;;
                *) continue ;;  # a file generated into the build folder
            esac
            to=$(floor_of "$target")
            to_rank=$(rank "$to")
            if [ "$to_rank" -eq 0 ] || [ "$to_rank" -lt "$from_rank" ]; then
                echo "upward include: $file ($from) includes $target (floors, top down: $FLOORS)" >&2
                bad=1
            fi
        done
    done
done
[ "$bad" -eq 0 ] && echo "include arrows point down: $FLOORS"
exit "$bad"
