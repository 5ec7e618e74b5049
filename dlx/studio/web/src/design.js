// Pure helpers over the design JSON: module lookup by name, settings and switches by name,
// wires, renaming and removal. Every edit returns a new design object so React sees the change.

import { defaultSettings } from './units.js';

export const normType = (t) => String(t).toLowerCase().replace(/[^a-z0-9]/g, '');

export const PARAMETER_KINDS = [
  'Plain', 'Percent', 'Attenuation', 'Frequency', 'Milliseconds', 'Rate', 'Gain', 'DelayTime', 'Times8',
];

// The server gives a setting's unit and range as one text ("0..1 (0.25 is unity)"); the
// numeric ends, when it starts with them, drive the setting's slider.
export function settingRange(setting) {
  const text = setting.range ?? setting.unit ?? '';
  const m = /^\s*(-?[\d.]+)\s*\.\.\s*(-?[\d.]+)/.exec(text);
  return {
    min: typeof setting.min === 'number' ? setting.min : m ? Number(m[1]) : null,
    max: typeof setting.max === 'number' ? setting.max : m ? Number(m[2]) : null,
    text,
  };
}

export function indexCatalogue(catalogue) {
  const byKey = new Map();
  for (const m of catalogue?.modules ?? []) {
    byKey.set(normType(m.type), m);
    byKey.set(`#${m.code}`, m);
  }
  return (type) => (typeof type === 'number' ? byKey.get(`#${type}`) : byKey.get(normType(type)));
}

export const clone = (x) => structuredClone(x);

export function newDesign() {
  return {
    effect: 'Untitled',
    product: 'Morvane Studio',
    vendor: 'Morvane',
    uniqueId: 'MvNw',
    inputs: 1,
    outputs: 1,
    canMono: true,
    programs: 1,
    modules: [
      { name: 'in', type: 'IN', position: { x: 0, y: 80 } },
      { name: 'out', type: 'OUT', settings: { 'level-1': 0.25 }, position: { x: 600, y: 80 } },
    ],
    wires: [[['in', '0'], ['out', '1']]],
    parameters: [{ name: 'Level', kind: 'Gain', value: 0.25, targets: [{ module: 'out', setting: 'level-1' }] }],
  };
}

export function moduleIndex(design, ref) {
  if (typeof ref === 'number') return ref;
  return (design.modules ?? []).findIndex((m) => m.name === ref);
}

function baseName(type) {
  return normType(type) || 'module';
}

export function uniqueName(design, base) {
  const taken = new Set((design.modules ?? []).map((m) => m.name));
  if (!taken.has(base)) return base;
  for (let n = 2; ; ++n) if (!taken.has(`${base} ${n}`)) return `${base} ${n}`;
}

// Gives every module a name and turns references by index into references by name, so that
// removing a module never makes a wire or a target point at its neighbour.
export function normalise(input) {
  const design = clone(input);
  design.modules = design.modules ?? [];
  design.wires = design.wires ?? [];
  design.parameters = design.parameters ?? [];
  const named = { modules: [] };
  for (const m of design.modules) {
    if (typeof m.name !== 'string' || m.name === '' || named.modules.some((o) => o.name === m.name))
      m.name = uniqueName(named, baseName(m.type));
    named.modules.push(m);
  }
  const toName = (ref) => (typeof ref === 'number' && design.modules[ref] ? design.modules[ref].name : ref);
  design.wires = design.wires.map((w) =>
    Array.isArray(w) ? w.map((end) => (Array.isArray(end) ? [toName(end[0]), String(end[1])] : end)) : w);
  for (const p of design.parameters)
    for (const t of p.targets ?? []) if ('module' in t) t.module = toName(t.module);
  return design;
}

// The two ends of a wire as {source, target}; the source is the end whose pin is an output.
export function wireEnds(design, wire, typeOf) {
  const [a, b] = wire;
  const isOutput = (end) => {
    const m = design.modules[moduleIndex(design, end[0])];
    const entry = m && typeOf(m.type);
    return !!entry?.pins?.outputs?.some((p) => p.label === String(end[1]));
  };
  return isOutput(a) || !isOutput(b) ? { source: a, target: b } : { source: b, target: a };
}

// A pin's kind; a few pins change kind with a switch (the LFO's output is audio while bipolar).
export function pinKind(design, end, typeOf, side) {
  const m = design.modules[moduleIndex(design, end[0])];
  const entry = m && typeOf(m.type);
  const pin = entry?.pins?.[side]?.find((p) => p.label === String(end[1]));
  if (!pin) return 'audio';
  const change = entry.kindChange;
  if (change && pin.slot === change.pin && getSwitch(m, { index: change.switch, name: entry.switches?.find((s) => s.index === change.switch)?.name }) === 1)
    return pin.kind === 'audio' ? 'control' : 'audio';
  return pin.kind;
}

export function getSetting(module, setting) {
  const s = module.settings;
  if (!s) return 0;
  if (Array.isArray(s)) return s[setting.index] ?? 0;
  if (setting.name in s) return s[setting.name];
  return s[String(setting.index)] ?? 0;
}

function settingsObject(s) {
  if (!s) return {};
  if (Array.isArray(s)) return Object.fromEntries(s.map((v, i) => [String(i), v]));
  return { ...s };
}

export function withSetting(module, setting, value) {
  const s = settingsObject(module.settings);
  delete s[String(setting.index)];
  s[setting.name] = value;
  return { ...module, settings: s };
}

// A switch's position value, whatever way the design writes it.
export function getSwitch(module, sw) {
  const s = module.switches;
  let v = 0;
  if (Array.isArray(s)) v = s[sw.index] ?? 0;
  else if (s && sw.name in s) v = s[sw.name];
  else if (s) v = s[String(sw.index)] ?? 0;
  if (typeof v === 'boolean') return v ? 1 : 0;
  if (typeof v === 'string') {
    const p = sw.positions?.find((q) => q.name.toLowerCase() === v.toLowerCase());
    return p ? p.value : Number(v);
  }
  return v;
}

export function withSwitch(module, sw, value) {
  const s = settingsObject(module.switches);
  delete s[String(sw.index)];
  const p = sw.positions?.find((q) => q.value === value);
  s[sw.name] = p ? p.name : value;
  return { ...module, switches: s };
}

export function withModule(design, index, module) {
  const modules = design.modules.slice();
  modules[index] = module;
  return { ...design, modules };
}

const refersTo = (ref, name) => ref === name;

export function renameModule(design, index, name) {
  const old = design.modules[index].name;
  const d = clone(design);
  d.modules[index].name = name;
  d.wires = d.wires.map((w) => w.map((end) => (refersTo(end[0], old) ? [name, end[1]] : end)));
  for (const p of d.parameters ?? [])
    for (const t of p.targets ?? []) if (refersTo(t.module, old)) t.module = name;
  return d;
}

export function removeModules(design, indices) {
  const names = new Set(indices.map((i) => design.modules[i]?.name));
  const d = clone(design);
  d.modules = d.modules.filter((m) => !names.has(m.name));
  d.wires = d.wires.filter((w) => !w.some((end) => names.has(end[0])));
  for (const p of d.parameters ?? [])
    if (p.targets) p.targets = p.targets.filter((t) => !names.has(t.module));
  return d;
}

// A new module starts from settings that make sound (units.js), not from zeros.
export function addModule(design, entry, position) {
  const d = clone(design);
  const settings = defaultSettings(entry.type);
  d.modules.push({ name: uniqueName(d, baseName(entry.type)), type: entry.type, ...(settings ? { settings } : {}), position });
  return d;
}

export function addWire(design, source, sourcePin, target, targetPin) {
  return { ...design, wires: [...design.wires, [[source, sourcePin], [target, targetPin]]] };
}

export function removeWires(design, indices) {
  const gone = new Set(indices);
  return { ...design, wires: design.wires.filter((_, i) => !gone.has(i)) };
}

// Columns by distance from IN along the wires (a module nothing reaches goes left of what it
// feeds), stacked by their height, for modules the design gives no position.
export function autoLayout(design, typeOf) {
  const edges = design.wires.map((w) => wireEnds(design, w, typeOf));
  const n = design.modules.length;
  const depth = new Map([[design.modules[0]?.name, 0]]);
  for (let pass = 0; pass < n; ++pass)
    for (const { source, target } of edges) {
      const d = depth.get(source[0]);
      if (d !== undefined && (depth.get(target[0]) ?? -1) < d + 1 && d + 1 < n) depth.set(target[0], d + 1);
    }
  for (let pass = 0; pass < n; ++pass)
    for (const { source, target } of edges) {
      const d = depth.get(target[0]);
      if (d !== undefined && !depth.has(source[0])) depth.set(source[0], Math.max(1, d - 1));
    }
  const inner = design.modules.slice(2).map((m) => depth.get(m.name) ?? 1);
  const last = Math.max(1, ...inner);
  const heights = new Map();
  return design.modules.map((m, i) => {
    if (m.position) return m.position;
    const col = i === 0 ? 0 : i === 1 ? last + 1 : Math.min(depth.get(m.name) ?? 1, last);
    const pins = typeOf(m.type)?.pins;
    const y = heights.get(col) ?? 40;
    heights.set(col, y + 88 + 18 * Math.max(pins?.inputs?.length ?? 0, pins?.outputs?.length ?? 0));
    return { x: col * 260, y };
  });
}

// Gives every module without a position its place in the automatic layout, so that moving one
// module later leaves the others where they are.
export function placeAll(design, typeOf) {
  const positions = autoLayout(design, typeOf);
  return { ...design, modules: design.modules.map((m, i) => (m.position ? m : { ...m, position: positions[i] })) };
}
