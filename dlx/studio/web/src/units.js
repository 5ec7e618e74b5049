// Module settings in the units a sound designer reads. A design stores each setting as the fraction
// the module reads (0.02 for a 441 Hz cutoff); the module reference says, in words, what the
// fraction means. This table is the page's reading of those words: for each setting, the unit it
// is shown and typed in, the two ways between fraction and unit, and a default that makes sound
// for a module just added (an all-zero VCF, VCA or LFO is silent or still).
const percent = { unit: '%', to: (v) => v * 100, from: (x) => x / 100 };
const hz = (scale) => ({ unit: 'Hz', to: (v) => v * scale, from: (x) => x / scale });
const ms = (scale) => ({ unit: 'ms', to: (v) => v * scale * 1000, from: (x) => x / (scale * 1000) });
// A gain where `unity` is the fraction that leaves the signal as it is.
const db = (unity) => ({
  unit: 'dB',
  to: (v) => (v > 0 ? 20 * Math.log10(v / unity) : -Infinity),
  from: (x) => unity * 10 ** (x / 20),
});

// The echo's time is a share of its line; a mono line is twice max-time long.
const delayTime = {
  unit: 'ms',
  to: (v, m) => v * 2 * maxTime(m),
  from: (x, m) => x / (2 * maxTime(m)),
};

function maxTime(module) {
  const s = module?.settings;
  const v = s && !Array.isArray(s) ? s['max-time'] ?? s['7'] : Array.isArray(s) ? s[7] : undefined;
  return typeof v === 'number' && v > 0 ? v : 1000;
}

const TABLE = {
  out: Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`level-${i + 1}`, { ...db(0.25), fallback: 0.25 }])),
  vcf: {
    cutoff: { ...hz(22050), fallback: 0.1 },
    'cutoff-as-set': { ...hz(22050), fallback: 0.1 },
    resonance: { ...percent, fallback: 0.3 },
    'frequency-depth': percent,
    'q-depth': percent,
  },
  envfol: {
    threshold: percent,
    attack: { ...ms(1), fallback: 0.01 },
    release: { ...ms(1), fallback: 0.1 },
    gain: { ...db(0.25), fallback: 0.25 },
  },
  cglide: { rise: { ...ms(1), fallback: 0.05 }, fall: { ...ms(1), fallback: 0.05 } },
  lfo: {
    frequency: { ...hz(1000), fallback: 0.002 },
    'frequency-depth': percent,
    'duty-cycle': { ...percent, fallback: 0.5 },
    'duty-cycle-depth': percent,
    'amplitude-depth': percent,
  },
  cmixer: {
    ...Object.fromEntries(Array.from({ length: 7 }, (_, i) => [`level-${i + 1}`, { ...percent, fallback: 1 }])),
    gain: { ...db(0.125), fallback: 0.125 },
  },
  vca: { volume: { ...db(1), fallback: 1 }, 'volume-depth': percent },
  adsr: {
    gain: { ...db(0.25), fallback: 0.25 },
    sustain: { ...percent, fallback: 0.7 },
    attack: { ...ms(2), fallback: 0.005 },
    decay: { ...ms(2), fallback: 0.1 },
    release: { ...ms(2), fallback: 0.2 },
    'release-threshold': percent,
    hold: ms(8),
  },
  delay: {
    time: { ...delayTime, fallback: 0.1 },
    'time-depth': percent,
    feedback: { ...percent, fallback: 0.4 },
    'feedback-depth': percent,
    level: { ...db(0.25), fallback: 0.25 },
    'max-time': { unit: 'ms', to: (v) => v, from: (x) => x, fallback: 1000 },
  },
  cadjust: { offset: percent, gain: { ...db(0.125), fallback: 0.125 } },
};

const key = (type) => String(type).toLowerCase().replace(/[^a-z0-9]/g, '');

export function unitOf(type, setting) {
  return TABLE[key(type)]?.[setting] ?? null;
}

// The settings a module of this type starts with.
export function defaultSettings(type) {
  const entries = Object.entries(TABLE[key(type)] ?? {}).filter(([, u]) => u.fallback !== undefined);
  return entries.length ? Object.fromEntries(entries.map(([name, u]) => [name, u.fallback])) : undefined;
}

// A shown value: few enough digits to read, enough to tell neighbours apart.
export function shown(x) {
  if (!Number.isFinite(x)) return x < 0 ? '-inf' : '';
  const a = Math.abs(x);
  const digits = a >= 100 ? 1 : a >= 10 ? 2 : 3;
  return String(Number(x.toFixed(digits)));
}
