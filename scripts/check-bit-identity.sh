#!/usr/bin/env bash
# Proves that the sound does not depend on the instruction set the compiler
# may use: a second build for a newer CPU (by default -march=x86-64-v3,
# which offers FMA and AVX2) must render every example byte for byte as the
# reference build does, and pass the whole test suite, whose end-to-end
# designs pin exact samples.
#
#   bash scripts/check-bit-identity.sh [--reference-build DIR] [--build DIR] [--flags FLAGS] [--keep]
#
# The reference build (default build/ci) is configured when missing and
# brought up to date; the second build goes to build/v3. Every example is
# rendered through each build's own dlx and plug-in library with a fixed set
# of generated signals, and with every program of the design; the format
# and sample data of the two WAV files are compared with cmp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

reference_build=build/ci
build=build/v3
flags=-march=x86-64-v3
keep=false
while (($#)); do
  case $1 in
    --reference-build) reference_build=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --flags) flags=$2; shift 2 ;;
    --keep) keep=true; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "check-bit-identity: unknown argument $1" >&2; exit 2 ;;
  esac
done
case $reference_build in /*) ;; *) reference_build=$root/$reference_build ;; esac
case $build in /*) ;; *) build=$root/$build ;; esac

started=$(date +%s)
say() { printf '== %s\n' "$*"; }
die() { printf 'check-bit-identity: FAILED: %s\n' "$*" >&2; exit 1; }

bash scripts/setup.sh --all jq

# Programs built for a newer CPU stop at their first new instruction on an
# older one: say so plainly rather than fail on SIGILL.
if [ "$flags" = -march=x86-64-v3 ]; then
  for feature in avx2 fma bmi2 movbe; do
    grep -qw "$feature" /proc/cpuinfo || die "this CPU lacks $feature, so it cannot run an x86-64-v3 build"
  done
fi

say "reference build ($reference_build)"
if [ ! -f "$reference_build/build.ninja" ]; then
  cmake -S . -B "$reference_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_WERROR=ON >/dev/null
fi
cmake --build "$reference_build" --target dlx morvane_vst --parallel 2

say "build with $flags ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_WERROR=ON \
  "-DCMAKE_CXX_FLAGS=$flags" >/dev/null
cmake --build "$build" --parallel 2

work=$(mktemp -d /tmp/morvane-bits.XXXXXX)
cleanup() { if $keep; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT

# The format and data chunks of a WAV file: what it sounds like. The rest
# of the header holds a time stamp that differs between two runs.
sound_of() {
  perl -e '
    open my $f, "<:raw", $ARGV[0] or die "$ARGV[0]: $!\n"; local $/; my $b = <$f>;
    for my $tag ("fmt ", "data") {
      my $at = index($b, $tag, 12); die "$ARGV[0]: no $tag chunk\n" if $at < 0;
      print substr($b, $at, 8 + unpack("V", substr($b, $at + 4, 4)));
    }' "$1"
}

# How many 32-bit samples of two such extracts differ.
differing_samples() {
  perl -e '
    sub words { open my $f, "<:raw", $_[0] or die; local $/; my $b = <$f>;
      return unpack("V*", substr($b, index($b, "data") + 8)); }
    my @a = words($ARGV[0]); my @b = words($ARGV[1]); my $n = 0;
    for my $i (0 .. $#a) { $n++ if !defined $b[$i] || $a[$i] != $b[$i]; }
    print "$n of ", scalar @a, " samples differ\n";' "$1" "$2"
}

# The same renders for both builds: each signal at program 0, then every
# program of the design with noise.
signals=(
  "impulse:--signal impulse --length 0.1 --tail 2"
  "sine:--signal sine --freq 220 --length 1 --level -6"
  "sweep:--signal sweep --freq 20 --freq-end 20000 --length 2 --tail 0.5"
  "noise44k:--signal noise --seed 7 --length 1 --level -3 --rate 44100 --block 100"
)
say "renders of every example"
failed=0
renders=0
for example in examples/*.json; do
  stem=$(basename "$example" .json)
  programs=$(jq '.programs | if type == "array" then length elif type == "number" then . else 1 end' "$example")
  cases=("${signals[@]}")
  for ((p = 1; p < programs; ++p)); do cases+=("program$p:--signal noise --seed 3 --length 1 --program $p"); done
  for entry in "${cases[@]}"; do
    name=${entry%%:*}
    read -r -a options <<<"${entry#*:}"
    for side in reference v3; do
      dir=$reference_build
      [ "$side" = v3 ] && dir=$build
      "$dir/dlx/dlx" render "$example" --plugin "$dir/formats/vst2/morvane.so" "${options[@]}" -q \
        -o "$work/$stem.$name.$side.wav" || die "$stem ($name): the $side render failed"
      sound_of "$work/$stem.$name.$side.wav" >"$work/$stem.$name.$side.sound"
    done
    renders=$((renders + 1))
    if cmp -s "$work/$stem.$name.reference.sound" "$work/$stem.$name.v3.sound"; then
      echo "$stem ($name): identical"
    else
      echo "$stem ($name): $(differing_samples "$work/$stem.$name.reference.sound" "$work/$stem.$name.v3.sound")" >&2
      failed=1
    fi
  done
done

say "tests of the $flags build"
if ctest --test-dir "$build" --output-on-failure --parallel 2 >"$build/ctest.log" 2>&1; then
  grep -E '^[0-9]+% tests passed' "$build/ctest.log"
else
  sed -n '/tests passed, /,$p' "$build/ctest.log" >&2
  echo "(full log: $build/ctest.log)" >&2
  failed=1
fi

elapsed=$(($(date +%s) - started))
[ "$failed" -eq 0 ] || die "the $flags build sounds different (see above; $elapsed s)"
say "$renders renders bit-identical with $flags, tests pass ($elapsed s)"
