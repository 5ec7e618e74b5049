// Listen: the design running in the real plug-in on the server while it is edited, fed a looped
// signal or file, or the browser's microphone (sent to the server in numbered stretches the same
// way the stream comes back). The page
// fetches the stream's next numbered frames whenever its jitter buffer (an AudioWorklet) runs
// low, so the server renders only what is heard. A moved parameter is sent as the host would set
// it and lands on the next block the server renders, and so does a setting or a switch; any other
// edit (a wire, a module) loads a new instance on the server that takes over with a crossfade. Mute, a level meter and a
// clip light watch the stream; what was heard can be saved as a WAV.
import { useEffect, useRef, useState } from 'react';
import workletUrl from './listen-worklet.js?url';
import { fileToBase64, postJson } from './api.js';
import { getSetting, getSwitch } from './design.js';

const BLOCK = 512;
const CHUNK = 2048; // frames per request
const AHEAD = 8192; // frames kept buffered ahead of the device
const START = 4096; // frames in the jitter buffer before playback starts
const MAX_RECORDED_SECONDS = 60;
const MAX_OUTBOX = 16; // microphone stretches waiting to be sent (about 0.7 s at 48 kHz)

// The design without what a parameter carries or the patch view's places: when this changes, the
// running instance must be rebuilt.
function shapeOf(design) {
  return JSON.stringify({
    ...design,
    modules: design.modules.map(({ position, ...m }) => m),
    parameters: design.parameters.map(({ value, ...p }) => p),
  });
}

// The design without its modules' settings and switches as well: when only those changed, the
// running instance can take them as they are.
function wiringOf(design) {
  return JSON.stringify({
    ...design,
    modules: design.modules.map(({ position, settings, switches, ...m }) => m),
    parameters: design.parameters.map(({ value, ...p }) => p),
  });
}

// Each setting and switch that differs between two designs of the same wiring, as the server's
// listen/set takes them; null when a module's type is unknown.
export function slotChanges(before, after, typeOf) {
  const changes = [];
  for (let m = 0; m < after.modules.length; m++) {
    const entry = typeOf(after.modules[m].type);
    if (!entry) return null;
    for (const s of entry.settings) {
      const a = Number(getSetting(before.modules[m], s));
      const b = Number(getSetting(after.modules[m], s));
      if (!Object.is(a, b)) changes.push({ module: m, setting: s.index, value: b });
    }
    for (const w of entry.switches) {
      const a = getSwitch(before.modules[m], w);
      const b = getSwitch(after.modules[m], w);
      if (a !== b) changes.push({ module: m, switch: w.index, value: b });
    }
  }
  return changes;
}

// 32-bit float WAV of interleaved frames.
export function floatWav(chunks, channels, rate) {
  const frames = chunks.reduce((n, c) => n + c.length, 0) / channels;
  const bytes = frames * channels * 4;
  const buffer = new ArrayBuffer(44 + bytes);
  const view = new DataView(buffer);
  const text = (at, s) => [...s].forEach((ch, i) => view.setUint8(at + i, ch.charCodeAt(0)));
  text(0, 'RIFF');
  view.setUint32(4, 36 + bytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 3, true);
  view.setUint16(22, channels, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * channels * 4, true);
  view.setUint16(32, channels * 4, true);
  view.setUint16(34, 32, true);
  text(36, 'data');
  view.setUint32(40, bytes, true);
  let at = 44;
  for (const c of chunks) {
    new Float32Array(buffer, at, c.length).set(c);
    at += c.length * 4;
  }
  return new Blob([buffer], { type: 'audio/wav' });
}

export default function ListenPanel({ design, file, typeOf }) {
  const [signal, setSignal] = useState({ kind: 'impulse', length: 2, freq: 440, freqEnd: 20000, level: -12 });
  const [upload, setUpload] = useState(null);
  const [session, setSession] = useState(null);
  const [meter, setMeter] = useState({ peak: 0, frames: 0, underruns: 0 });
  const [clip, setClip] = useState(false);
  const [muted, setMuted] = useState(false);
  const [error, setError] = useState(null);
  const [note, setNote] = useState(null);
  const [heard, setHeard] = useState(null);
  const [sent, setSent] = useState(null);
  const [lastChange, setLastChange] = useState(null);
  const live = useRef(null);
  const designRef = useRef(design);
  designRef.current = design;

  const stop = async () => {
    const L = live.current;
    if (!L) return;
    live.current = null;
    L.stopped = true;
    clearInterval(L.pump);
    clearInterval(L.meter);
    clearTimeout(L.rebuild);
    postJson('api/listen/stop', { id: L.id }).catch(() => {});
    clearInterval(L.sender);
    L.mic?.getTracks().forEach((t) => t.stop());
    L.ctx.close().catch(() => {});
    if (L.recording.length) {
      const blob = floatWav(L.recording, L.channels, L.rate);
      setHeard((old) => {
        if (old) URL.revokeObjectURL(old.url);
        return { url: URL.createObjectURL(blob), frames: L.recorded, id: L.id, rate: L.rate };
      });
    }
    if (L.sent.length) {
      const blob = floatWav(L.sent, L.inputs, L.rate);
      setSent((old) => {
        if (old) URL.revokeObjectURL(old.url);
        return { url: URL.createObjectURL(blob), frames: L.sentFrames, rate: L.rate };
      });
    }
    setSession(null);
  };

  const start = async () => {
    setError(null);
    setNote(null);
    setClip(false);
    let ctx;
    let mic = null;
    try {
      ctx = new AudioContext({ latencyHint: 'interactive' });
      await ctx.audioWorklet.addModule(workletUrl);
      const microphone = signal.kind === 'microphone' && !upload;
      // Loopback only: the server listens on this machine, and the page asks for the microphone
      // only when it is the source.
      mic = microphone ? await navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
      }) : null;
      const body = { design, rate: ctx.sampleRate, block: BLOCK };
      if (upload) body.input = upload.base64;
      else if (microphone) body.source = 'microphone';
      else body.signal = signal;
      const s = await postJson('api/listen/start', body);
      const node = new AudioWorkletNode(ctx, 'morvane-listen', {
        numberOfInputs: 0,
        outputChannelCount: [s.channels],
        processorOptions: { channels: s.channels, capacity: s.rate * 2, target: START },
      });
      const gain = ctx.createGain();
      gain.gain.value = muted ? 0 : 1;
      node.connect(gain).connect(ctx.destination);
      await ctx.resume();
      const L = {
        id: s.id, rate: s.rate, channels: s.channels, ctx, node, gain,
        next: 0, played: 0, peak: 0, underruns: 0, inflight: false, stopped: false,
        recording: [], recorded: 0, mic, sent: [], sentFrames: 0, outbox: [], inputNext: 0, dropped: 0,
        shape: shapeOf(design), values: design.parameters.map((p) => p.value), playing: design,
      };
      node.port.onmessage = (e) => {
        L.played = e.data.played;
        L.peak = Math.max(L.peak, e.data.peak);
        L.underruns = e.data.underruns;
        if (e.data.clipped) setClip(true);
      };
      L.pump = setInterval(() => {
        if (L.inflight || L.stopped || L.next - L.played >= AHEAD) return;
        L.inflight = true;
        fetch(`api/listen/audio?id=${L.id}&from=${L.next}&frames=${CHUNK}`)
          .then(async (r) => {
            if (!r.ok) throw new Error((await r.json().catch(() => null))?.error ?? `HTTP ${r.status}`);
            return r.arrayBuffer();
          })
          .then((buffer) => {
            if (L.stopped) return;
            const frames = new Float32Array(buffer);
            L.next += frames.length / L.channels;
            if (L.recorded < MAX_RECORDED_SECONDS * L.rate) {
              L.recording.push(frames);
              L.recorded += frames.length / L.channels;
            }
            L.node.port.postMessage(frames);
          })
          .catch((e) => {
            if (!L.stopped) {
              setError(`Listen: ${e.message}`);
              stop();
            }
          })
          .finally(() => { L.inflight = false; });
      }, 10);
      if (mic) {
        // The microphone's frames go to the server in numbered stretches, one request at a time;
        // a backlog past MAX_OUTBOX stretches drops the oldest not yet numbered, so nothing grows.
        const capture = new AudioWorkletNode(ctx, 'morvane-capture', {
          numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
          processorOptions: { channels: s.inputs, chunk: CHUNK },
        });
        const quiet = ctx.createGain();
        quiet.gain.value = 0;
        ctx.createMediaStreamSource(mic).connect(capture).connect(quiet).connect(ctx.destination);
        capture.port.onmessage = (e) => {
          L.outbox.push(e.data);
          while (L.outbox.length > MAX_OUTBOX) {
            L.outbox.shift();
            ++L.dropped;
          }
        };
        L.sender = setInterval(() => {
          if (L.sending || L.stopped || !L.outbox.length) return;
          const frames = L.outbox.shift();
          const from = L.inputNext;
          L.sending = true;
          fetch(`api/listen/input?id=${L.id}&from=${from}`, {
            method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: frames,
          }).then(async (r) => {
            if (!r.ok) throw new Error((await r.json().catch(() => null))?.error ?? `HTTP ${r.status}`);
            L.inputNext = from + frames.length / s.inputs;
            if (L.sentFrames < MAX_RECORDED_SECONDS * L.rate) {
              L.sent.push(frames);
              L.sentFrames += frames.length / s.inputs;
            }
          }).catch((e) => {
            if (!L.stopped) setNote(`microphone: ${e.message}`);
          }).finally(() => { L.sending = false; });
        }, 10);
        L.inputs = s.inputs;
      }
      L.meter = setInterval(() => {
        setMeter({ peak: L.peak, frames: L.next, underruns: L.underruns });
        L.peak = 0;
      }, 100);
      live.current = L;
      setSession(s);
    } catch (e) {
      mic?.getTracks().forEach((t) => t.stop());
      ctx?.close().catch(() => {});
      setError(`Listen: ${e.message}`);
    }
  };

  // Edits reach the running instance: parameter values as the host sets them, settings and
  // switches as the instance takes them, anything else as a rebuild (debounced, as the check is).
  useEffect(() => {
    const L = live.current;
    if (!L || L.stopped) return;
    const shape = shapeOf(design);
    if (shape !== L.shape) {
      const before = L.playing;
      L.shape = shape;
      L.playing = design;
      const rebuild = () => {
        L.values = designRef.current.parameters.map((p) => p.value);
        clearTimeout(L.rebuild);
        L.rebuild = setTimeout(() => {
          L.rebuilding = false;
          postJson('api/listen/design', { id: L.id, design: designRef.current })
            .then(() => setNote(null))
            .catch((e) => setNote(`still playing the last design that loaded (${e.message})`));
        }, 250);
        L.rebuilding = true;
      };
      // A setting or switch alone reaches the running instance at its next block, as a
      // parameter does; the server refuses (409) one the instance cannot play as the edited
      // design would, and that edit loads the design instead.
      const slots = !L.rebuilding && wiringOf(before) === wiringOf(design) ? slotChanges(before, design, typeOf) : null;
      if (!slots) {
        rebuild();
        return;
      }
      Promise.all(slots.map((c) => postJson('api/listen/set', { id: L.id, ...c })
        .then((r) => setLastChange({ ...c, frame: r.frame }))))
        .catch(() => { if (!L.stopped) rebuild(); });
    }
    design.parameters.forEach((p, index) => {
      if (p.value === L.values[index]) return;
      L.values[index] = p.value;
      const send = (value) => postJson('api/listen/set', { id: L.id, index, value })
        .then((r) => setLastChange({ index, value, frame: r.frame }))
        .catch((e) => setNote(e.message));
      if (typeof p.value === 'number') send(p.value);
      else postJson('api/parameter', { design, index, text: String(p.value) }).then((r) => send(r.value)).catch(() => {});
    });
  }, [design]);

  useEffect(() => {
    if (live.current) live.current.gain.gain.value = muted ? 0 : 1;
  }, [muted]);

  // A closed tab stops its instance at once; the server also closes a session nobody polls.
  useEffect(() => {
    const leave = () => {
      const L = live.current;
      if (L) navigator.sendBeacon('api/listen/stop', JSON.stringify({ id: L.id }));
    };
    window.addEventListener('pagehide', leave);
    return () => {
      window.removeEventListener('pagehide', leave);
      stop();
    };
  }, []);

  const db = meter.peak > 0 ? 20 * Math.log10(meter.peak) : -Infinity;
  const width = Math.max(0, Math.min(1, (db + 60) / 60));
  const num = (key) => (e) => setSignal({ ...signal, [key]: Number(e.target.value) });
  const heardName = (file ?? 'listen.json').replace(/\.json$/i, '') + '-heard.wav';

  return (
    <div className="listen" data-testid="listen-panel" data-state={session ? 'running' : 'stopped'}
      data-session={session?.id ?? heard?.id ?? ''} data-rate={session?.rate ?? ''} data-frames={meter.frames}
      data-block={BLOCK} data-last-change-frame={lastChange?.frame ?? ''}
      data-last-change={lastChange ? ('module' in lastChange ? 'module' : 'parameter') : ''}>
      <button className={session ? 'primary active' : 'primary'} data-testid="listen-toggle"
        onClick={session ? stop : start}>{session ? '■ Stop' : '▶ Listen'}</button>
      <select value={signal.kind} disabled={!!upload || !!session} data-testid="listen-signal"
        onChange={(e) => setSignal({ ...signal, kind: e.target.value })}>
        {['impulse', 'sine', 'sweep', 'noise', 'microphone'].map((k) => <option key={k}>{k}</option>)}
      </select>
      {signal.kind !== 'microphone' && <label>loop (s)
        <input type="number" min={0.1} max={20} step={0.1} value={signal.length} disabled={!!upload || !!session}
          data-testid="listen-length" onChange={num('length')} />
      </label>}
      {signal.kind !== 'impulse' && signal.kind !== 'noise' && signal.kind !== 'microphone' && (
        <label>Hz
          <input type="number" min={1} max={24000} value={signal.freq} disabled={!!upload || !!session} onChange={num('freq')} />
        </label>
      )}
      <label className="file-pick">or loop a WAV
        <input type="file" accept=".wav,audio/wav" disabled={!!session} data-testid="listen-upload"
          onChange={async (e) => {
            const f = e.target.files?.[0];
            setUpload(f ? { name: f.name, base64: await fileToBase64(f) } : null);
          }} />
      </label>
      <label className="mute">
        <input type="checkbox" checked={muted} data-testid="listen-mute" onChange={(e) => setMuted(e.target.checked)} /> mute
      </label>
      <span className="meter" title="peak level of the stream" data-testid="listen-meter" data-db={Number.isFinite(db) ? db.toFixed(1) : '-inf'}>
        <span className="meter-bar" style={{ width: `${width * 100}%` }} />
      </span>
      <span className="meter-text">{Number.isFinite(db) ? `${db.toFixed(1)} dB` : '−∞ dB'}</span>
      <button className={clip ? 'clip on' : 'clip'} data-testid="listen-clip" data-clip={clip ? 'true' : 'false'}
        title="a sample reached full scale; click to clear" onClick={() => setClip(false)}>clip</button>
      {heard && !session && (
        <a href={heard.url} download={heardName} data-testid="listen-heard">what was heard ({(heard.frames / heard.rate).toFixed(1)} s)</a>
      )}
      {sent && !session && (
        <a href={sent.url} download={heardName.replace(/-heard\.wav$/, '-input.wav')} data-testid="listen-sent">
          what the microphone gave ({(sent.frames / sent.rate).toFixed(1)} s)</a>
      )}
      {note && <span className="warning" data-testid="listen-note">{note}</span>}
      {error && <span className="error" data-testid="listen-error">{error}</span>}
    </div>
  );
}
