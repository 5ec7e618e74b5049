// The page's edits on the design JSON, without a browser: references by index become names so
// that removing or renaming a module keeps every wire and target on the module it meant.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  getSwitch, normalise, removeModules, renameModule, settingRange, withSetting, withSwitch, autoLayout, wireEnds,
} from '../src/design.js';

const catalogue = {
  IN: { pins: { inputs: [], outputs: [{ label: '0', kind: 'audio' }] } },
  OUT: { pins: { inputs: [{ label: '1', kind: 'audio' }], outputs: [] } },
  VCF: { pins: { inputs: [{ label: 'In', kind: 'audio' }, { label: 'Frequency', kind: 'control' }], outputs: [{ label: 'Out', kind: 'audio' }] } },
  LFO: { pins: { inputs: [], outputs: [{ label: 'Output', kind: 'control' }] } },
};
const typeOf = (t) => catalogue[t];

// IN, OUT, an unnamed VCF and an LFO; wires and a target by index, one wire written output last.
const design = () => ({
  modules: [{ name: 'in', type: 'IN' }, { name: 'out', type: 'OUT' }, { type: 'VCF' }, { name: 'lfo', type: 'LFO' }],
  wires: [[[0, '0'], [2, 'In']], [[2, 'Frequency'], [3, 'Output']], [[2, 'Out'], ['out', 1]]],
  parameters: [{ name: 'Cut', targets: [{ module: 2, setting: 'cutoff' }, { module: 3, setting: 'frequency' }] }],
});

test('references by index become names, and unnamed modules get one', () => {
  const d = normalise(design());
  assert.equal(d.modules[2].name, 'vcf');
  assert.deepEqual(d.wires, [[['in', '0'], ['vcf', 'In']], [['vcf', 'Frequency'], ['lfo', 'Output']], [['vcf', 'Out'], ['out', '1']]]);
  assert.deepEqual(d.parameters[0].targets.map((t) => t.module), ['vcf', 'lfo']);
  // The output end is found whichever order the wire gives its ends in.
  assert.deepEqual(wireEnds(d, d.wires[1], typeOf), { source: ['lfo', 'Output'], target: ['vcf', 'Frequency'] });
});

test('removing a module drops its wires and targets and leaves the others on their modules', () => {
  const d = removeModules(normalise(design()), [2]);
  assert.deepEqual(d.modules.map((m) => m.name), ['in', 'out', 'lfo']);
  assert.deepEqual(d.wires, []);
  assert.deepEqual(d.parameters[0].targets, [{ module: 'lfo', setting: 'frequency' }]);
});

test('renaming a module follows it in wires and targets', () => {
  const d = renameModule(normalise(design()), 2, 'filter');
  assert.deepEqual(d.wires.flat().map((end) => end[0]), ['in', 'filter', 'filter', 'lfo', 'filter', 'out']);
  assert.equal(d.parameters[0].targets[0].module, 'filter');
});

test('settings and switches are read however the design writes them and written by name', () => {
  const cutoff = { name: 'cutoff', index: 0 };
  const mode = { name: 'mode', index: 4, positions: [{ name: 'low-pass', value: 0 }, { name: 'band-pass', value: 2 }] };
  for (const [switches, value] of [[{ mode: 'Band-Pass' }, 2], [{ 4: 2 }, 2], [[0, 0, 0, 0, true], 1], [undefined, 0]])
    assert.equal(getSwitch({ switches }, mode), value, JSON.stringify(switches));
  assert.deepEqual(withSwitch({ switches: { 4: 0 } }, mode, 2).switches, { mode: 'band-pass' });
  assert.deepEqual(withSetting({ settings: [0.1, 0.2] }, cutoff, 0.5).settings, { cutoff: 0.5, 1: 0.2 });
});

test('a setting range text gives the slider its ends only when it starts with them', () => {
  const cases = [
    ['0..1 (0.25 is unity)', 0, 1],
    ['0.01..0.99 (fraction of the line, max-time)', 0.01, 0.99],
    ['milliseconds (for a stereo signal)', null, null],
  ];
  for (const [range, min, max] of cases) assert.deepEqual(settingRange({ range }), { min, max, text: range }, range);
});

test('the automatic layout puts a source nothing reaches left of what it feeds, and keeps given places', () => {
  const d = normalise(design());
  d.modules[1].position = { x: 999, y: 9 };
  const at = autoLayout(d, typeOf);
  assert.deepEqual(at[1], { x: 999, y: 9 });
  assert.ok(at[0].x < at[2].x, 'IN left of the filter');
  assert.ok(at[3].x <= at[2].x && at[3].x > at[0].x, 'the LFO between IN and the filter it feeds');
});
