#!/usr/bin/env bash
# Proves the Windows plug-in under wine, used the way a Windows host uses it.
#
#   bash scripts/windows-check.sh [--windows-build DIR] [--windows32-build DIR]
#                               [--linux-build DIR] [--only x86_64|i686]
#                               [--i686-wine-optional] [--keep]
#
# 32-bit wine needs a kernel that runs 32-bit programs (IA-32 emulation).
# Where it does not, the check fails, or with --i686-wine-optional says
# plainly that the 32-bit plug-in was built and its exports and imports
# checked but not run, and goes on.
#
# Installs what is missing (mingw-w64, wine64, wine32 with the i386
# architecture, jq), cross-builds morvane.dll and the morvane-host test host
# for 64-bit Windows (build/windows) and for 32-bit Windows
# (build/windows-i686), builds the Linux dlx tool (preset default,
# build/default) and then, for each of the two, under wine with no display
# (a 64-bit prefix for one, a 32-bit prefix for the other):
#  - loads every example as NAME.dll beside NAME.dlX with LoadLibrary and
#    GetProcAddress("VSTPluginMain"), and checks its identity, parameter
#    names and display texts against `dlx dump` of the same design;
#  - renders one generated input through every example, with the x87 unit
#    at 53 and at 64 bits, and compares the output with `dlx render` of the
#    same input on Linux (the bound is explained at `tolerance` below);
#  - checks that a missing and an invalid design make LoadLibrary fail after
#    exactly one message box with the right text, and that a host answering 0
#    to audioMasterVersion gets no effect.
#
# Wine without a display does not block on a message box: MessageBoxA fails
# at once. The box's text is taken from wine's relay trace of
# user32.MessageBoxA (limited to that one function in the private wine
# prefix), which shows the text, caption and style the plug-in passed.
# DISPLAY is cleared for every wine run so that no box can wait for a click.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Largest sample difference allowed between the Windows and the Linux
# render: 2^-15, one step of 16-bit audio. All builds do the same IEEE
# float arithmetic (SSE floats, x87 long double, no FMA), so the renders are
# expected to agree bit for bit. Only exp and log come from different C
# runtimes and may differ in their last bit, but their double or long double
# results are rounded to float before use, and a last-bit difference changes
# that float only when the exact value lies within the last bit of a float
# rounding boundary: about once in 2^29 results, or rarer. If it ever
# happens, a coefficient is one float step off and the output drifts by an
# amount that depends on the design (a slow envelope can move by more than
# the bound), and the check fails for someone to look at the printed
# largest difference and the sample where it occurs.
tolerance=3.0517578125e-05

windows_build=build/windows
windows32_build=build/windows-i686
linux_build=build/default
only=
i686_wine_optional=false
keep=false
while (($#)); do
  case $1 in
    --windows-build) windows_build=$2; shift 2 ;;
    --windows32-build) windows32_build=$2; shift 2 ;;
    --linux-build) linux_build=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --i686-wine-optional) i686_wine_optional=true; shift ;;
    --keep) keep=true; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "windows-check: unknown argument $1" >&2; exit 2 ;;
  esac
done

case $windows_build in /*) ;; *) windows_build=$root/$windows_build ;; esac
case $windows32_build in /*) ;; *) windows32_build=$root/$windows32_build ;; esac
case $only in "" | x86_64 | i686) ;; *) echo "windows-check: --only x86_64 or i686" >&2; exit 2 ;; esac
case $linux_build in /*) ;; *) linux_build=$root/$linux_build ;; esac

started=$(date +%s)
say() { printf '== %s\n' "$*"; }
die() { printf 'windows-check: FAILED: %s\n' "$*" >&2; exit 1; }

# --- what the check needs ---------------------------------------------------
# wine32 runs the 32-bit plug-in; it comes from the i386 architecture.
if [ "$only" != x86_64 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo dpkg --add-architecture i386
fi
wine_packages=(wine64)
[ "$only" = x86_64 ] || wine_packages+=(wine32:i386)
bash "$root/scripts/setup.sh" --all jq "${wine_packages[@]}"
wineserver=/usr/lib/wine/wineserver

say "Linux dlx tool ($linux_build)"
if [ ! -f "$linux_build/build.ninja" ]; then
  bash scripts/setup.sh --all
  if [ "$linux_build" = "$root/build/default" ]; then
    cmake --preset default >/dev/null
  else
    cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
fi
# Always brought up to date: a stale Linux render would be compared with a
# fresh Windows one.
cmake --build "$linux_build" --target dlx morvane_vst --parallel 2
dlx=$linux_build/dlx/dlx
so=$linux_build/formats/vst2/morvane.so
{ [ -x "$dlx" ] && [ -f "$so" ]; } || die "the Linux build made no $dlx or $so"

work=$(mktemp -d /tmp/morvane-wine.XXXXXX)
cleanup() {
  [ -z "${wine_up:-}" ] || "$wineserver" -k >/dev/null 2>&1 || true
  if $keep; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Runs the host under wine with MessageBoxA traced. $1: a name for the
# logs; the rest: the host's arguments. Sets $status; stdout and stderr
# are in $logs/$1.out and $logs/$1.err.
run_host() {
  local name=$1
  shift
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all,+relay timeout 120 "$wine" "$host" "$@" \
    </dev/null >"$logs/$name.out" 2>"$logs/$name.err" || status=$?
  if [ "$status" -eq 124 ]; then
    die "$name: the host did not finish within 120 s under wine (a box waiting for a click?)"
  fi
}

boxes() { grep -c 'Call user32.MessageBoxA(' "$logs/$1.err" || true; }

# Text as wine's relay trace shows it: backslash and newline escaped.
relay_text() {
  local text=${1//\\/\\\\}
  printf '%s' "${text//$'\n'/\\n}"
}

# Checks that loading $1 (a plug-in copy) failed after exactly one box with
# text $2 and style $3 (8 hex digits).
expect_refusal() {
  local name=$1 text=$2 style=$3
  run_host "$name" "$(winpath "$work/$name.dll")"
  [ "$status" -eq 3 ] || die "$name: expected LoadLibrary to fail (host exit 3), got exit $status: $(tail -n 3 "$logs/$name.err")"
  grep -q 'LoadLibrary refused .* (error 1114)' "$logs/$name.err" ||
    die "$name: LoadLibrary failed, but not as a refused initialisation (error 1114): $(grep 'morvane-host' "$logs/$name.err")"
  local count
  count=$(boxes "$name")
  [ "$count" -eq 1 ] || die "$name: expected exactly one message box, saw $count"
  local calls
  calls=$(grep 'Call user32.MessageBoxA(' "$logs/$name.err")
  grep -qF -- "\"$(relay_text "$text")\"," <<<"$calls" || die "$name: the box does not say \"$text\"; wine saw: $calls"
  grep -q -- "\"Morvane VST\",$style)" <<<"$calls" ||
    die "$name: the box has not the caption \"Morvane VST\" and style $style; wine saw: $calls"
  local box_line refused_line
  box_line=$(grep -n 'Ret  user32.MessageBoxA(' "$logs/$name.err" | head -n 1 | cut -d: -f1)
  refused_line=$(grep -n 'LoadLibrary refused' "$logs/$name.err" | head -n 1 | cut -d: -f1)
  { [ -n "$box_line" ] && [ "$box_line" -lt "$refused_line" ]; } || die "$name: LoadLibrary returned before the box was closed"
  echo "$arch $name: LoadLibrary refused after one box: $(relay_text "$text")"
}

# --- the examples -----------------------------------------------------------
# One input for every example: 1.5 s of a rising sweep on the left and
# noise bursts on the right, a few clicks, then 1 s of silence for the
# tails of echoes and envelopes; stereo float WAV at 48 kHz. A mono design
# takes the left channel.
say "generated input"
perl -e '
  use strict; use warnings;
  my $rate = 48000; my $frames = int(2.5 * $rate); my $signal = int(1.5 * $rate);
  my ($seed, $phase, $data) = (12345, 0.0, "");
  for my $i (0 .. $frames - 1) {
    my ($l, $r) = (0.0, 0.0);
    if ($i < $signal) {
      my $t = $i / $rate;
      my $f = 40.0 * (12000.0 / 40.0) ** ($t / 1.5);
      $phase += 2 * 3.14159265358979 * $f / $rate;
      $l = 0.6 * sin($phase) * (0.55 + 0.45 * sin(2 * 3.14159265358979 * 3.0 * $t));
      $seed = (1103515245 * $seed + 12345) % 2147483648;
      my $burst = (int($t * 8) % 2) ? 0.5 : 0.05;
      $r = $burst * (2.0 * $seed / 2147483648.0 - 1.0);
      if ($i % 12000 == 0) { $l = 0.95; $r = -0.95; }
    }
    $data .= pack("f<f<", $l, $r);
  }
  my $bytes = length $data;
  print "RIFF", pack("V", 4 + 26 + 12 + 8 + $bytes), "WAVE";
  print "fmt ", pack("VvvVVvvv", 18, 3, 2, $rate, $rate * 8, 8, 32, 0);
  print "fact", pack("VV", 4, $frames);
  print "data", pack("V", $bytes), $data;
' >"$work/input.wav"
echo "input: 2.5 s stereo float at 48 kHz"

# --- designs and Linux renders, shared by both Windows builds ----------------
examples=(examples/*.json)
((${#examples[@]})) || die "no example designs in examples/"
"$dlx" build "${examples[0]}" -o "$work/valid.dlX"
# The same design with its first signature byte changed.
{ printf 'Y'; tail -c +2 "$work/valid.dlX"; } >"$work/Broken.dlX"
cp "$work/valid.dlX" "$work/Silent.dlX"

say "Linux renders"
for example in "${examples[@]}"; do
  stem=$(basename "$example" .json)
  name=${stem^}
  "$dlx" build "$example" -o "$work/$name.dlX"
  "$dlx" dump "$work/$name.dlX" >"$work/$name.dump.json"
  "$dlx" render "$work/$name.dlX" --plugin "$so" -i "$work/input.wav" -o "$work/$name.linux.wav" -q
done

# --- one Windows build ---------------------------------------------------------
# Builds the plug-in and the host with toolchain $3 into $2, then runs every
# check under wine in a prefix of the matching width. $1: x86_64 or i686.
check_windows() {
  arch=$1
  local build=$2 toolchain=$3 arch_started
  arch_started=$(date +%s)
  local triplet=$arch-w64-mingw32
  logs=$work/$arch
  mkdir -p "$logs"

  say "$arch: Windows plug-in and test host ($build)"
  cmake -S . -B "$build" -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DMORVANE_WERROR=ON --no-warn-unused-cli >/dev/null
  cmake --build "$build" --target morvane_vst morvane_host --parallel 2
  dll=$build/formats/vst2/morvane.dll
  host=$build/hosts/windows/morvane-host.exe
  { [ -f "$dll" ] && [ -f "$host" ]; } || die "the $arch Windows build made no $dll or $host"
  OBJDUMP=$triplet-objdump bash formats/vst2/check_windows_dll.sh "$dll"
  local host_imports name
  host_imports=$("$triplet-objdump" -p "$host" | awk '/DLL Name:/ { print tolower($3) }' | sort -u | tr '\n' ' ')
  for name in $host_imports; do
    case $name in
      kernel32.dll | user32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
      *) die "$arch morvane-host.exe imports $name, which is not a system DLL" ;;
    esac
  done

  # The prefix is kept between runs (making one takes a while); the plug-in
  # copies go to a short temporary folder, because the relay trace cuts long
  # texts and the box text holds the full path.
  if [ "$arch" = i686 ]; then
    wine=/usr/lib/wine/wine
    export WINEARCH=win32
  else
    wine=/usr/lib/wine/wine64
    export WINEARCH=win64
  fi
  [ -x "$wine" ] || die "no $wine after installing wine"
  if ! timeout 60 "$wine" --version >/dev/null 2>&1; then
    local why="$wine does not run here (a kernel without IA-32 emulation runs no 32-bit program)"
    { [ "$arch" = i686 ] && $i686_wine_optional; } || die "$arch: $why"
    echo "$arch: NOT RUN under wine: $why; the DLL was built and its exports and imports checked only"
    not_run+=("$arch")
    return 0
  fi
  export WINEPREFIX=$build/wine-prefix
  export WINEDEBUG=-all
  # Wine's background services inherit the standard streams of the run that
  # starts them: start them on /dev/null, or a pipe never closes.
  say "$arch: wine prefix $WINEPREFIX"
  # A persistent server keeps each run of the host under a second; one left
  # over from an interrupted run of this script is ended first.
  mkdir -p "$WINEPREFIX"
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -p </dev/null >/dev/null 2>&1 || die "cannot start wineserver"
  wine_up=1
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 300 "$wine" wineboot </dev/null >/dev/null 2>&1 ||
    die "wine could not set up its $arch prefix"
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude \
    /t REG_SZ /d user32.MessageBoxA /f </dev/null >/dev/null 2>&1 || die "cannot set wine's relay filter"

say "$arch: refused loads"
cp "$dll" "$work/Missing.dll"
expect_refusal Missing "File Error:

Can't open file
$(winpath "$work/Missing.dlX")
Please verify !" 00000000

cp "$dll" "$work/Broken.dll"
expect_refusal Broken "This is not a valid DLX-file !
$(winpath "$work/Broken.dlX")" 00000000

cp "$dll" "$work/Silent.dll"
run_host Silent "$(winpath "$work/Silent.dll")" --host-version 0
{ [ "$status" -eq 4 ] && grep -q 'the plug-in gave no effect' "$logs/Silent.err"; } ||
  die "Silent: a host answering 0 to audioMasterVersion got an effect (host exit $status)"
[ "$(boxes Silent)" -eq 0 ] || die "Silent: a box appeared for a host answering 0 to audioMasterVersion"
echo "$arch Silent: a host answering 0 to audioMasterVersion gets no effect, and no box"

  say "$arch: examples: identity, parameters and display texts, then a render"
  for example in "${examples[@]}"; do
    stem=$(basename "$example" .json)
    name=${stem^}
    cp "$dll" "$work/$name.dll"

    run_host "$name-info" "$(winpath "$work/$name.dll")" --info
    [ "$status" -eq 0 ] || die "$name: the host could not load the plug-in (exit $status): $(tail -n 3 "$logs/$name-info.err")"
    [ "$(boxes "$name-info")" -eq 0 ] || die "$name: a message box appeared while loading a good design"
    mismatches=$(jq -rn --slurpfile d "$work/$name.dump.json" --slurpfile w "$logs/$name-info.out" '
      def id: if type == "string" then (explode | reduce .[] as $c (0; . * 256 + $c)) else . end;
      def flag: if type == "boolean" then . else . != 0 end;
      def differ(what; a; b): if a == b then empty else "\(what): dump says \(a | tojson), the DLL says \(b | tojson)" end;
      $d[0] as $d | $w[0] as $w |
      differ("effect name"; $d.effect; $w.effect),
      differ("product"; $d.product; $w.product),
      differ("vendor"; $d.vendor; $w.vendor),
      differ("unique id"; $d.uniqueId | id; $w.uniqueId),
      differ("inputs"; $d.inputs; $w.inputs),
      differ("outputs"; $d.outputs; $w.outputs),
      differ("programs"; $d.programs; $w.programs),
      differ("can mono"; $d.canMono | flag; $w.canMono),
      differ("can replace"; $d.canReplacing | flag; $w.canReplacing),
      differ("vendor version"; 1001; $w.vendorVersion),
      differ("category"; 1; $w.category),
      differ("VST version"; 2300; $w.vstVersion),
      differ("parameters"; $d.parameters | length; $w.parameters | length),
      ([$d.parameters, $w.parameters] | transpose[] | select(.[0] != null and .[1] != null) |
        .[0] as $p | .[1] as $q |
        differ("parameter \($p.index) name"; $p.name; $q.name),
        differ("parameter \($p.index) display"; $p.display; $q.display),
        differ("parameter \($p.index) label"; " "; $q.label))')
    if [ -n "$mismatches" ]; then
      printf '%s %s: %s\n' "$arch" "$name" "$mismatches" | sed '2,$s/^/    /' >&2
      failed=1
    fi
    echo "$arch $name: $(jq -r '"\(.effect) (\(.inputs) in, \(.outputs) out, \(.parameters | length) parameters: \([.parameters[] | "\(.name) \(.display)"] | join(", ")))"' "$logs/$name-info.out")"

    # Hosts built with Microsoft's compiler run the x87 unit at 53 bits, the
    # Windows default (64 and 32-bit); mingw-built hosts and Linux at 64. The plug-in's
    # long double arithmetic must give the same result at both.
    for bits in 53 64; do
      run_host "$name-render-$bits" "$(winpath "$work/$name.dll")" --x87-precision "$bits" \
        -i "$(winpath "$work/input.wav")" -o "$(winpath "$logs/$name.windows-$bits.wav")" \
        --reference "$(winpath "$work/$name.linux.wav")" --tolerance "$tolerance"
      [ "$(boxes "$name-render-$bits")" -eq 0 ] || die "$name: a message box appeared while rendering"
      difference=$(grep '^largest difference' "$logs/$name-render-$bits.out" || true)
      case $status in
        0) echo "$arch $name, x87 at $bits bits: $difference" ;;
        1) echo "$arch $name, x87 at $bits bits: $difference, above the bound $tolerance" >&2; failed=1 ;;
        *) die "$name: the render under wine failed (exit $status): $(tail -n 3 "$logs/$name-render-$bits.err")" ;;
      esac
    done
  done

  "$wineserver" -k >/dev/null 2>&1 || true
  echo "$arch: done in $(($(date +%s) - arch_started)) s"
}

failed=0
not_run=()
[ "$only" = i686 ] || check_windows x86_64 "$windows_build" cmake/mingw-w64.cmake
[ "$only" = x86_64 ] || check_windows i686 "$windows32_build" cmake/mingw-w64-i686.cmake

elapsed=$(($(date +%s) - started))
if [ "$failed" -ne 0 ]; then
  die "a Windows plug-in differs from the Linux one (see above; $elapsed s)"
fi
if ((${#not_run[@]})); then
  say "Windows plug-ins under wine: all checks passed, but ${not_run[*]} not run under wine ($elapsed s)"
else
  say "Windows plug-ins under wine: all checks passed ($elapsed s)"
fi
