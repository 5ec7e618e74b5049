#!/bin/sh
# Fails unless the LV2 plug-in library defines exactly lv2_descriptor in its
# dynamic symbol table.
set -eu
found=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$found" != "lv2_descriptor " ]; then
  echo "unexpected exports: $found" >&2
  exit 1
fi
