// Render: runs a test signal or an uploaded WAV through the real plug-in on the server, then
// plays the result with its waveform and spectrogram and offers the WAV for download.
import { useEffect, useRef, useState } from 'react';
import WaveSurfer from 'wavesurfer.js';
import Spectrogram from 'wavesurfer.js/dist/plugins/spectrogram.esm.js';
import { fileToBase64, postForBlob } from './api.js';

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

  useEffect(() => {
    if (!result) return undefined;
    setDrawn(false);
    const ws = WaveSurfer.create({
      container: waveRef.current,
      media: audioRef.current,
      url: result.url,
      sampleRate: RENDER_RATE,
      height: 96,
      waveColor: '#4a7bd0',
      progressColor: '#1d3f7a',
      normalize: true,
      plugins: [Spectrogram.create({ container: spectrumRef.current, labels: true, height: 160, fftSamples: 512 })],
    });
    ws.on('redraw', () => {
      setDecodedRate(ws.getDecodedData()?.sampleRate ?? null);
      setDrawn(true);
    });
    ws.on('error', (e) => setError(String(e?.message ?? e)));
    return () => ws.destroy();
  }, [result]);

  useEffect(() => () => result && URL.revokeObjectURL(result.url), [result]);

  const render = async () => {
    setBusy(true);
    setError(null);
    try {
      const texts = Object.fromEntries(Object.entries(set).filter(([, v]) => v.trim() !== ''));
      const body = { design, program, set: texts, tail, rate: RENDER_RATE };
      if (upload) body.input = upload.base64;
      else body.signal = signal;
      const { blob, headers } = await postForBlob('api/render', body);
      let notes = [];
      try {
        notes = JSON.parse(headers.get('X-Morvane-Notes') ?? '[]');
      } catch {
        notes = [];
      }
      setResult({ url: URL.createObjectURL(blob), size: blob.size, notes });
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
        <audio ref={audioRef} controls data-testid="render-audio" />
        <div ref={waveRef} className="waveform" data-testid="waveform" data-drawn={drawn ? 'true' : 'false'}
          data-rate={decodedRate ?? ''} />
        <div ref={spectrumRef} className="spectrogram" data-testid="spectrogram" />
      </div>
    </div>
  );
}
