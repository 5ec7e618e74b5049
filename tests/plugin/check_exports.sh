#!/bin/sh
# Fails unless a plug-in library defines exactly its format's entry names in
# its dynamic symbol table (the VST 2 pair when none are given), and needs
# no library beyond the C and C++ runtimes.
#   check_exports.sh LIBRARY [ENTRY...]
set -eu
library="$1"
shift
[ "$#" -gt 0 ] || set -- VSTPluginMain main
expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
found=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$found" != "$expected" ]; then
  echo "unexpected exports: $found (expected: $expected)" >&2
  exit 1
fi
needed=$(objdump -p "$library" | awk '$1 == "NEEDED" {print $2}')
for lib in $needed; do
  case "$lib" in
    libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | libpthread.so.* | libdl.so.* | ld-linux*) ;;
    # Sanitizer builds link their runtimes.
    libasan.so.* | libubsan.so.* | libtsan.so.*) ;;
    *) echo "needs a library beyond the runtimes: $lib" >&2; exit 1 ;;
  esac
done
