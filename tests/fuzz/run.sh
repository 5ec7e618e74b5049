#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz"), writes their seeds and runs each
# for the given number of seconds (default 20), one after another:
#
#   loader        the DLX design loader, and frames through what it loads
#   bank          the program bank reader
#   differential  the block engine against the frame walk under a host script
#   json          the JSON design reader of dlx build and check
#   audio         the audio input of dlx render (libsndfile, from memory)
#   studio        one HTTP request to the studio's handlers, no socket
#   lv2           the LV2 plug-in's reading of its bundle's Turtle file
#
#   bash tests/fuzz/run.sh                       # 20 s each, as CI runs it
#   bash tests/fuzz/run.sh 3600                  # an hour each
#   bash tests/fuzz/run.sh 14400 differential    # four hours of one
#   MORVANE_FUZZ_JOBS=4 bash tests/fuzz/run.sh 14400 json   # on 4 cores
#
# MORVANE_FUZZ_JOBS=N runs each target in N processes at once (libFuzzer's
# -fork=N) that share one corpus; a crash still ends the run.
# Fails on any crash, leak, timeout or sanitizer report; the input that
# caused it is left in build/fuzz/artifacts. Each target's corpus stays in
# build/fuzz/corpus/TARGET, so a long run goes on where the last one ended.
# MORVANE_FUZZ_FINITE=0 leaves out the differential target's check for
# non-finite output after finite input; MORVANE_FUZZ_FRAMES=N lets it play
# N frames an input (32768 by default), fewer for many more inputs.
set -euo pipefail

seconds="${1:-20}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(loader bank differential json audio studio lv2)
jobs="${MORVANE_FUZZ_JOBS:-1}"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build/fuzz"

cd "$root"
cmake --preset fuzz >/dev/null
binaries=(make_fuzz_seeds make_lv2_seeds)
for target in "${targets[@]}"; do binaries+=("fuzz_$target"); done
cmake --build "$build" --target "${binaries[@]}" -j2

seeds="$build/seeds"
artifacts="$build/artifacts"
rm -rf "$seeds"
mkdir -p "$seeds"/{loader,bank,differential,json,audio,studio,lv2} "$artifacts"
"$build/tests/fuzz/make_fuzz_seeds" "$seeds/loader" "$seeds/differential"
# The bad-design fixtures are good starting points for the error paths.
find "$root/tests/fixtures" -name '*.dlX' -exec cp {} "$seeds/loader/" \;
# The bank reader starts from nothing: its fixed tags are found through the
# comparisons it makes.
cp "$root"/examples/*.json "$seeds/json/"
# The examples' bundle files, as dlx install --format lv2 writes them.
"$build/tests/fuzz/make_lv2_seeds" "$root/examples" "$seeds/lv2" >/dev/null

# Little-endian words for the WAV headers.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
wav() {  # FORMAT(1 PCM, 3 float) CHANNELS RATE BITS FRAMES
  local bytes=$(($2 * $4 / 8 * $5))
  printf 'RIFF'; le32 $((36 + bytes)); printf 'WAVEfmt '; le32 16; le16 "$1"; le16 "$2"; le32 "$3"
  le32 $(($3 * $2 * $4 / 8)); le16 $(($2 * $4 / 8)); le16 "$4"; printf 'data'; le32 "$bytes"
  head -c "$bytes" /dev/urandom
}
wav 1 1 48000 16 64 >"$seeds/audio/pcm16-mono.wav"
wav 3 2 44100 32 32 >"$seeds/audio/float-stereo.wav"
wav 1 2 8000 24 16 >"$seeds/audio/pcm24-stereo.wav"

request() {  # NAME METHOD PATH [BODY]
  local body="${4:-}"
  {
    printf '%s %s HTTP/1.1\r\nHost: localhost:0\r\n' "$2" "$3"
    if [ -n "$body" ]; then printf 'Content-Type: application/json\r\nContent-Length: %d\r\n' "${#body}"; fi
    printf '\r\n%s' "$body"
  } >"$seeds/studio/$1"
}
design=$(tr -d '\n' <"$root/examples/echo.json")
input=$(base64 -w0 "$seeds/audio/pcm16-mono.wav")
request design GET /api/design
request catalogue GET /api/catalogue
request files GET /api/files
request open GET '/api/open?file=echo.json'
request page GET /
request check POST /api/check "{\"design\": $design}"
request parameter POST /api/parameter "{\"design\": $design, \"index\": 0, \"value\": 0.5}"
request typed POST /api/parameter "{\"design\": $design, \"index\": 0, \"text\": \"250\"}"
request render POST /api/render "{\"design\": $design, \"signal\": {\"kind\": \"noise\", \"length\": 0.05}, \"tail\": 0}"
request upload POST /api/render "{\"design\": $design, \"input\": \"$input\", \"set\": {\"Time\": \"250\"}}"
request dlx POST /api/dlx "{\"design\": $design, \"file\": \"echo.json\"}"
request save POST /api/save "{\"file\": \"copy.json\", \"design\": $design}"
request install POST /api/install "{\"design\": $design, \"name\": \"Fuzzed\", \"force\": true}"

for target in "${targets[@]}"; do
  echo "== fuzz_$target for $seconds s"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -artifact_prefix="$artifacts/$target-"
           -print_final_stats=1)
  if ((jobs > 1)); then options+=(-fork="$jobs"); fi
  case "$target" in
    loader) options+=(-max_len=4096) ;;
    bank) options+=(-max_len=4096 -use_value_profile=1) ;;
    differential) options+=(-max_len=16384) ;;
    json) options+=(-max_len=16384 -dict="$root/tests/fuzz/json.dict") ;;
    audio) options+=(-max_len=8192 -use_value_profile=1) ;;
    studio) options+=(-max_len=16384) ;;
    lv2) options+=(-max_len=8192) ;;
  esac
  "$build/tests/fuzz/fuzz_$target" "${options[@]}" "$corpus" "$seeds/$target"
done
