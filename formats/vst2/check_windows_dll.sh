#!/bin/sh
# Checks the cross-built plug-in DLL: it must export exactly VSTPluginMain
# and main, and import nothing but DLLs every Windows system has (no
# libstdc++, libgcc or winpthread DLL beside it).
#   formats/vst2/check_windows_dll.sh [path/to/morvane.dll]
set -eu
dll=${1:-build/windows/formats/vst2/morvane.dll}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

if [ ! -f "$dll" ]; then
  echo "no such file: $dll" >&2
  exit 1
fi
headers=$("$objdump" -p "$dll")

exports=$(printf '%s\n' "$headers" |
  awk '/\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
       table && NF == 0 { table = 0 }
       table { print $NF }' | sort | tr '\n' ' ')
if [ "$exports" != "VSTPluginMain main " ]; then
  echo "$dll exports [${exports% }], expected exactly [VSTPluginMain main]" >&2
  exit 1
fi

imports=$(printf '%s\n' "$headers" | awk '/DLL Name:/ { print $3 }')
if [ -z "$imports" ]; then
  echo "$dll has no import table" >&2
  exit 1
fi
status=0
for name in $imports; do
  case $(printf '%s' "$name" | tr 'A-Z' 'a-z') in
    kernel32.dll | user32.dll | msvcrt.dll | ucrtbase.dll | advapi32.dll | gdi32.dll | ntdll.dll | api-ms-win-*.dll) ;;
    *)
      echo "$dll imports $name, which is not a system DLL" >&2
      status=1
      ;;
  esac
done
[ "$status" -eq 0 ] && echo "$dll: exports VSTPluginMain and main only; imports $(echo $imports)"
exit "$status"
