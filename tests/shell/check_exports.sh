#!/bin/sh
# Fails unless the plug-in library defines exactly the two VST entry names
# in its dynamic symbol table.
set -eu
found=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$found" != "VSTPluginMain main " ]; then
  echo "unexpected exports: $found" >&2
  exit 1
fi
