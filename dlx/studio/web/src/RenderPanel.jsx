// Render: runs a test signal or an uploaded WAV through the real plug-in on the server, then
// plays the result with its waveform and spectrogram and offers the WAV for download.
import { useEffect, useRef, useState } from 'react';
import WaveSurfer from 'wavesurfer.js';
import Spectrogram from 'wavesurfer.js/dist/plugins/spectrogram.esm.js';
import Timeline from 'wavesurfer.js/dist/plugins/timeline.esm.js';
import { fileToBase64, getJson, postForBlob } from './api.js';

const LANE_HEIGHT = 64;
const LANE_COLOURS = ['#4a7bd0', '#c0603a'];
// Where the dB marks sit on a lane drawn at true level (full scale at the lane's edge).
const DB_MARKS = [0, -6, -12, -24];

// Each channel's peak in dBFS and how many of its samples reach full scale.
function levelsOf(buffer) {
  const levels = [];
  for (let c = 0; c < buffer.numberOfChannels; ++c) {
    let peak = 0;
    let clipped = 0;
    for (const v of buffer.getChannelData(c)) {
      const a = Math.abs(v);
      if (a > peak) peak = a;
      if (a >= 1) ++clipped;
    }
    levels.push({ peak, db: peak > 0 ? 20 * Math.log10(peak) : -Infinity, clipped });
  }
  return levels;
}

// The rate renders run at, and the rate the pictures decode at: wavesurfer's own default of 8000 Hz
// would fold everything above 4 kHz.
export const RENDER_RATE = 48000;

export default function RenderPanel({ design, info, file }) {
  const [signal, setSignal] = useState({ kind: 'sine', length: 2, freq: 440, freqEnd: 20000, level: -12 });
  const [upload, setUpload] = useState(null);
  const [program, setProgram] = useState(0);
  const [tail, setTail] = useState(0);
  const [set, setSet] = useState({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [result, setResult] = useState(null);
  const waveRef = useRef(null);
  const spectrumRef = useRef(null);
  const audioRef = useRef(null);
  const [drawn, setDrawn] = useState(false);
  const [decodedRate, setDecodedRate] = useState(null);
  const [levels, setLevels] = useState(null);
  const [listenTo, setListenTo] = useState('processed');
  const [loop, setLoop] = useState(false);
  const timelineRef = useRef(null);
  const processedSrc = useRef(null);

  useEffect(() => {
    if (!result) return undefined;
    setDrawn(false);
    // True levels, one lane per channel: a quiet render looks quiet, and a stereo one shows each side.
    const ws = WaveSurfer.create({
      container: waveRef.current,
      media: audioRef.current,
      url: result.url,
      sampleRate: RENDER_RATE,
      height: LANE_HEIGHT,
      normalize: false,
      splitChannels: Array.from({ length: result.channels }, (_, c) => ({
        waveColor: LANE_COLOURS[c % 2], progressColor: '#1d3f7a', height: LANE_HEIGHT,
      })),
      plugins: [
        Timeline.create({ container: timelineRef.current, height: 16 }),
        Spectrogram.create({ container: spectrumRef.current, labels: true, height: 90, fftSamples: 512 }),
      ],
    });
    ws.on('redraw', () => {
      const decoded = ws.getDecodedData();
      setDecodedRate(decoded?.sampleRate ?? null);
      if (decoded) setLevels(levelsOf(decoded));
      setDrawn(true);
    });
    ws.on('error', (e) => setError(String(e?.message ?? e)));
    return () => ws.destroy();
  }, [result]);

  useEffect(() => () => {
    if (result) URL.revokeObjectURL(result.url);
    if (result?.dryUrl) URL.revokeObjectURL(result.dryUrl);
  }, [result]);

  // A/B: the player switches between the processed and the dry render at the same moment.
  const choose = (which) => {
    const audio = audioRef.current;
    if (!audio || !result || which === listenTo) return;
    const at = audio.currentTime;
    const playing = !audio.paused;
    // The player's own source for the processed render is whatever wavesurfer gave it.
    if (which === 'dry') processedSrc.current = audio.src;
    audio.src = which === 'dry' ? result.dryUrl : processedSrc.current ?? result.url;
    audio.currentTime = at;
    if (playing) audio.play().catch(() => {});
    setListenTo(which);
  };

  useEffect(() => {
    if (audioRef.current) audioRef.current.loop = loop;
  }, [loop, result]);

  const render = async () => {
    setBusy(true);
    setError(null);
    try {
      const texts = Object.fromEntries(Object.entries(set).filter(([, v]) => v.trim() !== ''));
      const body = { design, program, set: texts, tail, rate: RENDER_RATE };
      if (upload) body.input = upload.base64;
      else body.signal = signal;
      const { blob, headers } = await postForBlob('api/render', body);
      // The dry signal for A/B: the same input through IN wired straight to OUT at unity.
      let dryUrl = null;
      try {
        const plain = await getJson('api/new');
        const dryDesign = { ...plain.design, inputs: design.inputs ?? 1, outputs: design.outputs ?? 1 };
        if ((design.outputs ?? 1) === 2) {
          dryDesign.modules = dryDesign.modules.map((m) => (m.type === 'OUT' ? { ...m, settings: { 'level-1': 0.25, 'level-2': 0.25 } } : m));
          dryDesign.wires = [[['in', '0'], ['out', '1']], [['in', (design.inputs ?? 1) === 2 ? '1' : '0'], ['out', '2']]];
        }
        const dry = await postForBlob('api/render', { ...body, design: dryDesign, set: {}, program: 0 });
        dryUrl = URL.createObjectURL(dry.blob);
      } catch {
        dryUrl = null;
      }
      let notes = [];
      try {
        notes = JSON.parse(headers.get('X-Morvane-Notes') ?? '[]');
      } catch {
        notes = [];
      }
      setListenTo('processed');
      setResult({ url: URL.createObjectURL(blob), dryUrl, size: blob.size, notes, channels: design.outputs === 2 ? 2 : 1 });
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
    }
  };

  const programs = info?.programs ?? [];
  const wavName = (file ?? 'render.json').replace(/\.json$/i, '') + '.wav';
  const num = (key) => (e) => setSignal({ ...signal, [key]: Number(e.target.value) });

  return (
    <div className="render" data-testid="render-panel">
      <div className="render-controls">
        <label>Signal
          <select value={signal.kind} disabled={!!upload} data-testid="render-signal"
            onChange={(e) => setSignal({ ...signal, kind: e.target.value })}>
            {['impulse', 'sine', 'sweep', 'noise'].map((k) => <option key={k}>{k}</option>)}
          </select>
        </label>
        <label>Length (s)
          <input type="number" min={0.1} max={60} step={0.1} value={signal.length} disabled={!!upload}
            data-testid="render-length" onChange={num('length')} />
        </label>
        <label>Freq (Hz)
          <input type="number" min={1} max={24000} value={signal.freq} disabled={!!upload}
            data-testid="render-freq" onChange={num('freq')} />
        </label>
        {signal.kind === 'sweep' && (
          <label>to (Hz)
            <input type="number" min={1} max={24000} value={signal.freqEnd} disabled={!!upload} onChange={num('freqEnd')} />
          </label>
        )}
        <label>Level (dBFS)
          <input type="number" max={0} value={signal.level} disabled={!!upload} onChange={num('level')} />
        </label>
        <label>Tail (s)
          <input type="number" min={0} max={30} step={0.5} value={tail} onChange={(e) => setTail(Number(e.target.value))} />
        </label>
        <label>Program
          <select value={program} data-testid="render-program" onChange={(e) => setProgram(Number(e.target.value))}>
            {(programs.length ? programs : ['']).map((p, i) => <option key={i} value={i}>{p ? `${i}: ${p}` : i}</option>)}
          </select>
        </label>
        <label>or a WAV
          <input type="file" accept=".wav,audio/wav" data-testid="render-upload"
            onChange={async (e) => {
              const f = e.target.files?.[0];
              setUpload(f ? { name: f.name, base64: await fileToBase64(f) } : null);
            }} />
        </label>
        {upload && <button className="small" onClick={() => setUpload(null)}>use the signal</button>}
      </div>
      {design.parameters.length > 0 && (
        <details className="render-set">
          <summary>Parameter texts for this render</summary>
          {design.parameters.map((p) => (
            <label key={p.name}>{p.name}
              <input type="text" placeholder="as the parameter is" value={set[p.name] ?? ''}
                onChange={(e) => setSet({ ...set, [p.name]: e.target.value })} />
            </label>
          ))}
        </details>
      )}
      <div className="render-actions">
        <button className="primary" data-testid="render-button" onClick={render} disabled={busy}>
          {busy ? 'Rendering…' : 'Render'}
        </button>
        {result && (
          <a href={result.url} download={wavName} data-testid="render-download">Download {wavName}</a>
        )}
        {error && <span className="error" data-testid="render-error">{error}</span>}
      </div>
      {result?.notes?.length > 0 && (
        <ul className="notes" data-testid="render-notes">{result.notes.map((n, i) => <li key={i}>{n}</li>)}</ul>
      )}
      <div className={result ? 'player' : 'player hidden'}>
        <div className="player-bar">
          <audio ref={audioRef} controls data-testid="render-audio" />
          <span className="ab" role="group">
            <button className={listenTo === 'processed' ? 'active' : ''} data-testid="render-ab-processed"
              onClick={() => choose('processed')}>processed</button>
            <button className={listenTo === 'dry' ? 'active' : ''} data-testid="render-ab-dry" disabled={!result?.dryUrl}
              onClick={() => choose('dry')}>dry</button>
          </span>
          <label><input type="checkbox" checked={loop} data-testid="render-loop" onChange={(e) => setLoop(e.target.checked)} /> loop</label>
          <span className="levels" data-testid="render-levels">
            {levels?.map((l, c) => (
              <span key={c} className={l.clipped ? 'level clipped' : 'level'} data-testid={`render-level-${c}`}
                data-peak-db={Number.isFinite(l.db) ? l.db.toFixed(2) : '-inf'} data-clipped={l.clipped}>
                {levels.length > 1 ? (c === 0 ? 'L ' : 'R ') : ''}peak {Number.isFinite(l.db) ? `${l.db.toFixed(1)} dBFS` : '−∞'}
                {l.clipped > 0 && <strong> · {l.clipped} clipped</strong>}
              </span>
            ))}
          </span>
        </div>
        <div className="lanes">
          <div className="db-scale">
            {Array.from({ length: result?.channels ?? 1 }, (_, c) => (
              <div className="db-lane" key={c} style={{ height: LANE_HEIGHT }}>
                {DB_MARKS.map((db) => {
                  const y = (1 - 10 ** (db / 20)) * (LANE_HEIGHT / 2);
                  return <span key={db} style={{ top: y }}>{db}</span>;
                })}
              </div>
            ))}
          </div>
          <div className="lane-waves">
            <div ref={waveRef} className="waveform" data-testid="waveform" data-drawn={drawn ? 'true' : 'false'}
              data-rate={decodedRate ?? ''} data-lanes={result?.channels ?? ''} />
            <div ref={timelineRef} className="timeline" />
          </div>
        </div>
        <div ref={spectrumRef} className="spectrogram" data-testid="spectrogram" />
      </div>
    </div>
  );
}
