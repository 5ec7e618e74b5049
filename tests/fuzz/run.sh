#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz"), writes the seed designs and runs
# the loader's fuzzer, then the program bank reader's, each for the given
# number of seconds (default 60). Fails on any
# crash, leak, timeout or sanitizer report; the input that caused it is left
# in build/fuzz/artifacts.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build/fuzz"

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build "$build" --target fuzz_loader fuzz_bank make_fuzz_seeds -j2

seeds="$build/fuzz-seeds"
corpus="$build/fuzz-corpus"
artifacts="$build/artifacts"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
"$build/tests/fuzz/make_fuzz_seeds" "$seeds"
# The bad-design fixtures are good starting points for the error paths.
find "$root/tests/fixtures" -name '*.dlX' -exec cp {} "$seeds/" \;

"$build/tests/fuzz/fuzz_loader" \
  -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 \
  "$corpus" "$seeds"

# The bank reader starts from nothing: its fixed tags are found through the
# comparisons it makes.
bank_corpus="$build/fuzz-bank-corpus"
mkdir -p "$bank_corpus"
"$build/tests/fuzz/fuzz_bank" \
  -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=4096 -use_value_profile=1 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 \
  "$bank_corpus"
