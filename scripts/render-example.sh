#!/usr/bin/env bash
# On a fresh Debian machine: installs what building the plug-in and dlx needs
# (only what is missing; scripts/test.sh installs what the tests need besides),
# builds the plug-in, dlx and the example designs, and renders one example
# design through the real plug-in library into build/examples/NAME.wav.
#
#   bash scripts/render-example.sh            # examples/echo.json
#   bash scripts/render-example.sh tremolo    # examples/tremolo.json
set -euo pipefail
cd "$(dirname "$0")/.."

name="${1:-echo}"
if [ ! -f "examples/$name.json" ]; then
  echo "render-example: no examples/$name.json; the examples are:" $(ls examples | sed -n 's/\.json$//p') >&2
  exit 1
fi

bash scripts/setup.sh

# The tests are built by scripts/test.sh, in build/ci.
cmake --preset default -DMORVANE_TESTS=OFF
cmake --build --preset default --target dlx dlx_examples

# A signal that lets each design be heard for what it does.
case "$name" in
  echo)     signal=(--signal sine --freq 660 --length 0.15 --tail 2.5) ;;
  autowah)  signal=(--signal sweep --freq 80 --freq-end 4000 --length 4) ;;
  tremolo)  signal=(--signal sine --freq 440 --length 3) ;;
  programs) signal=(--signal noise --length 2 --program 2) ;;
  sweep)    signal=(--signal noise --length 4) ;;
  *)        signal=(--signal noise --length 2) ;;
esac

mkdir -p build/examples
build/default/dlx/dlx render "examples/$name.json" "${signal[@]}" -o "build/examples/$name.wav"
echo "The rendered example is $(pwd)/build/examples/$name.wav"
