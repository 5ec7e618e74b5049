#!/usr/bin/env bash
# Plays every example's LV2 bundle in a headless Ardour 7 session and checks
# that Ardour's render is bit for bit the VST 2 plug-in's (`dlx render` of
# the same input at the same values). Ardour's Dummy backend feeds white
# noise to a track that records it; the bundle is added to the track, the
# recording is bounced through it (region fades off), and the recorded take
# is rendered by dlx. Each example plays at its defaults and with its first
# parameter set to a number (`--set` types the same number in VST 2) unless
# that parameter is a list, and at every preset but program 0's (the
# defaults), chosen by name as a user picks it.
# Outside CI: it needs Debian's ardour package and takes a few seconds per
# render.
#   scripts/ardour-render.sh [--build DIR] [EXAMPLE...]   (DIR: build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/ci
if [ "${1:-}" = --build ]; then build="$2"; shift 2; fi
dlx="$build/dlx/dlx"
[ -x "$dlx" ] || { echo "no dlx at $dlx: build first" >&2; exit 2; }
command -v ardour7-lua > /dev/null || { echo "ardour7-lua is missing (Debian package ardour)" >&2; exit 2; }
names=("$@")
[ "${#names[@]}" -gt 0 ] || names=($(ls examples | sed -n 's/\.json$//p'))
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

cat > "$folder/render.lua" <<'EOF'
local uri = os.getenv("PLUGIN_URI")
local inputs = tonumber(os.getenv("CHANNELS"))
local setIndex = tonumber(os.getenv("SET_INDEX") or "")
local setNumber = tonumber(os.getenv("SET_NUMBER") or "")
local presetLabel = os.getenv("PRESET_LABEL")
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no Dummy backend")
backend:set_device_name("Uniform White Noise")
assert(AudioEngine:start(false) == 0, "the engine did not start")
assert(create_session(os.getenv("SESSION_DIR"), "render", 48000), "no session")
local track = Session:new_audio_track(inputs, inputs, nil, 1, "take", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true, false):front()
track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(3000000)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
local region = nil
for r in track:playlist():region_list():iter() do region = r end
assert(region, "nothing was recorded")
local audio = region:to_audioregion()
audio:set_fade_in_active(false)
audio:set_fade_out_active(false)
local plugin = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
assert(not plugin:isnil(), "Ardour has no plug-in " .. uri)
track:add_processor_by_index(plugin, 0, nil, true)
if setIndex then assert(ARDOUR.LuaAPI.set_processor_param(plugin, setIndex, setNumber), "the port was not set") end
if presetLabel then
  local inner = plugin:to_insert():plugin(0)
  local preset = inner:preset_by_label(presetLabel)
  assert(preset and preset.valid, "Ardour finds no preset " .. presetLabel)
  assert(inner:load_preset(preset), "the preset " .. presetLabel .. " did not load")
end
-- A stopped session keeps running the plug-in on silence, so an LFO's
-- phase would move on before the bounce: the engine stops, and the
-- plug-in, switched off and on, starts afresh as the VST 2 render does.
AudioEngine:stop(false)
plugin:deactivate()
plugin:activate()
local start = region:position():samples()
local bounced = track:bounce_range(start, start + region:length():samples(), ARDOUR.InterThreadInfo(), plugin, true,
                                   "bounced", false)
assert(not bounced:isnil(), "the bounce failed")
for c = 0, inputs - 1 do
  print("TAKE " .. region:source(c):to_filesource():path())
  print("BOUNCED " .. bounced:source(c):to_filesource():path())
end
close_session()
EOF

# Interleaves mono float WAVs into one, or copies a single one.
join() {
  python3 - "$@" <<'EOF'
import struct, sys
def read(path):
    b = open(path, 'rb').read()
    at, fmt, data = 12, None, None
    while at + 8 <= len(b):
        cid, size = b[at:at + 4], struct.unpack('<I', b[at + 4:at + 8])[0]
        if cid == b'fmt ': fmt = struct.unpack('<HHIIHH', b[at + 8:at + 24])
        if cid == b'data': data = b[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    assert fmt and fmt[1] == 1 and fmt[5] == 32, path
    return fmt[2], data
out, ins = sys.argv[1], [read(p) for p in sys.argv[2:]]
rate, n = ins[0][0], min(len(d) for _, d in ins) // 4
frames = b''.join(d[4 * i:4 * i + 4] for i in range(n) for _, d in ins)
c = len(ins)
head = struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 36 + len(frames), b'WAVE', b'fmt ', 16, 3, c, rate, rate * 4 * c, 4 * c,
                   32, b'data', len(frames))
open(out, 'wb').write(head + frames)
EOF
}

# The number of differing samples of two float WAVs of one layout, or a reason.
differ() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys
def data(path):
    b = open(path, 'rb').read()
    at = 12
    while at + 8 <= len(b):
        cid, size = b[at:at + 4], struct.unpack('<I', b[at + 4:at + 8])[0]
        if cid == b'data': return b[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
a, b = data(sys.argv[1]), data(sys.argv[2])
if len(a) != len(b): print('lengths %d and %d samples' % (len(a) // 4, len(b) // 4)); sys.exit()
print(sum(1 for i in range(0, len(a), 4) if a[i:i + 4] != b[i:i + 4]), 'of', len(a) // 4, 'samples differ')
EOF
}

failed=0
for name in "${names[@]}"; do
  lv2="$folder/lv2/$name"
  mkdir -p "$lv2"
  "$dlx" install "examples/$name.json" --name "$name" --format lv2 --dir "$lv2" > "$folder/install-$name.log" 2>&1 ||
    { cat "$folder/install-$name.log"; exit 1; }
  uri=$(sed -n 's/^<\(urn:morvane:effect:[0-9a-f]*\)>$/\1/p' "$lv2/$name.lv2/manifest.ttl" | head -1)
  channels=$(sed -n 's/^ *"inputs": *\([0-9]\).*/\1/p' "examples/$name.json" | head -1)
  parameter=$(python3 -c 'import json,sys; p=json.load(open(sys.argv[1]))["parameters"][0]; print(p["name"])' \
    "examples/$name.json")
  # Port 0 as `dlx info` shows it: its kind and default number.
  read -r kind number < <("$dlx" info "examples/$name.json" | awk '/port  symbol/ { p = 1; next } p && $1 == "0" { print $3, $NF; exit }')
  cases=(defaults)
  # A list's port takes an entry's number, which VST 2 text does not.
  [ "$kind" = control ] && cases+=(set)
  # Every preset but program 0's, whose values are the ports' defaults.
  mapfile -t presets < <(sed -n 's/^ *rdfs:label "\(.*\)" ;$/\1/p' "$lv2/$name.lv2/presets.ttl" 2> /dev/null)
  for ((p = 1; p < ${#presets[@]}; ++p)); do cases+=("preset$p"); done
  for what in "${cases[@]}"; do
    session="$folder/session-$name-$what"
    env=(LV2_PATH="$lv2" PLUGIN_URI="$uri" CHANNELS="$channels" SESSION_DIR="$session")
    set_args=()
    if [ "$what" = set ]; then
      # Half the default again, or 1 for a default of 0: a number the
      # design does not hold, so typed entry decides the value.
      value=$(python3 -c 'import sys; n=float(sys.argv[1]); print(round(n * 1.5, 1) if n else 1)' "${number:-0}")
      env+=(SET_INDEX=0 SET_NUMBER="$value")
      set_args=(--set "$parameter=$value")
    fi
    if [[ "$what" = preset* ]]; then
      env+=(PRESET_LABEL="${presets[${what#preset}]}")
      set_args=(--program "${what#preset}")
    fi
    if ! env "${env[@]}" timeout 120 ardour7-lua "$folder/render.lua" > "$session.log" 2>&1; then
      echo "$name $what: Ardour failed"; tail -5 "$session.log"; failed=1; continue
    fi
    mapfile -t takes < <(sed -n 's/^TAKE //p' "$session.log")
    mapfile -t bounces < <(sed -n 's/^BOUNCED //p' "$session.log")
    join "$session-in.wav" "${takes[@]}"
    join "$session-ardour.wav" "${bounces[@]}"
    "$dlx" render "examples/$name.json" -i "$session-in.wav" -o "$session-vst.wav" "${set_args[@]}" -q > /dev/null 2>> "$session.log"
    result=$(differ "$session-ardour.wav" "$session-vst.wav")
    echo "$name $what${set_args[*]:+ (${set_args[1]})}: $result"
    case "$result" in "0 of "*) ;; *) failed=1 ;; esac
  done
done
[ "$failed" = 0 ] && echo "Ardour plays every example bit for bit like the VST 2 plug-in" || exit 1
