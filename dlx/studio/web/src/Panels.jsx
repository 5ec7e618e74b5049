// The side panels: the selected module's settings and switches, the design's header fields,
// the host parameters with their targets, and the named programs.
import { useEffect, useState } from 'react';
import {
  PARAMETER_KINDS, settingRange, getSetting, getSwitch, withSetting, withSwitch, withModule, renameModule,
} from './design.js';
import { postJson } from './api.js';
import { shown, unitOf } from './units.js';

// A number field that keeps what the user types until it is a number (or a bit-pattern text).
function NumberField({ value, onChange, testid, ...rest }) {
  const [draft, setDraft] = useState(null);
  const shown = draft ?? String(value ?? '');
  const commit = (text) => {
    setDraft(null);
    if (text.trim() === '') return;
    const n = Number(text);
    onChange(Number.isFinite(n) ? n : text.trim());
  };
  return (
    <input type="text" inputMode="decimal" value={shown} data-testid={testid} {...rest}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={(e) => commit(e.target.value)}
      onKeyDown={(e) => e.key === 'Enter' && commit(e.target.value)} />
  );
}

function TextField({ value, onChange, testid, ...rest }) {
  const [draft, setDraft] = useState(null);
  const commit = (text) => {
    setDraft(null);
    if (text !== value) onChange(text);
  };
  return (
    <input type="text" value={draft ?? value ?? ''} data-testid={testid} {...rest}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={(e) => commit(e.target.value)}
      onKeyDown={(e) => e.key === 'Enter' && commit(e.target.value)} />
  );
}

// The parameters that write a module's setting or switch: the host's value overwrites the module's
// own, so the page shows which parameter drives it instead of a control that would do nothing.
function driversOf(design, module, slot, kind) {
  return (design.parameters ?? []).map((p, i) => ({ p, i })).filter(({ p }) => (p.targets ?? []).some((t) =>
    t.module === module.name && kind in t && (t[kind] === slot.name || Number(t[kind]) === slot.index)));
}

function Driven({ drivers, onShowParameter, testid }) {
  return (
    <span className="driven" data-testid={testid}>driven by{' '}
      {drivers.map(({ p, i }, k) => (
        <span key={i}>{k > 0 && ', '}<a onClick={() => onShowParameter(i)} data-testid={`${testid}-link`}>{p.name}</a></span>
      ))}
    </span>
  );
}

export function ModulePanel({ design, index, typeOf, onChange, onRenamed, onShowParameter = () => {} }) {
  const module = design.modules[index];
  if (!module) return <p className="hint">Select a module in the patch to edit its settings.</p>;
  const entry = typeOf(module.type);
  const setModule = (m) => onChange(withModule(design, index, m));
  return (
    <div data-testid="module-panel" data-module={module.name}>
      <div className="field">
        <label>Name</label>
        <TextField value={module.name} testid="module-name"
          onChange={(name) => {
            if (!name || design.modules.some((m) => m.name === name)) return;
            onChange(renameModule(design, index, name));
            onRenamed(name);
          }} />
      </div>
      <p className="hint">{entry ? `${entry.type}: ${entry.title ?? entry.description ?? ''}` : `Unknown type ${module.type}`}</p>
      {entry?.settings?.length > 0 && <h4>Settings</h4>}
      {entry?.settings?.map((s) => {
        const value = getSetting(module, s);
        const range = settingRange(s);
        const ranged = range.min !== null && range.max !== null && range.max > range.min;
        const drivers = driversOf(design, module, s, 'setting');
        const unit = unitOf(entry.type, s.name);
        const raw = (v) => (ranged && typeof v === 'number' ? Math.min(range.max, Math.max(range.min, v)) : v);
        const rawField = (
          <NumberField value={value} testid={`setting-${s.name}`} disabled={drivers.length > 0}
            className={unit ? 'raw' : undefined}
            title={drivers.length ? 'the parameter overwrites this value' : undefined}
            onChange={(v) => setModule(withSetting(module, s, v))} />
        );
        return (
          <div className="setting" key={s.name} title={s.description}>
            <div className="control">
              <label>{s.name}</label>
              {drivers.length ? (
                <Driven drivers={drivers} onShowParameter={onShowParameter} testid={`setting-${s.name}-driven`} />
              ) : ranged ? (
                <input type="range" min={range.min} max={range.max} step={(range.max - range.min) / 1000}
                  value={typeof value === 'number' ? value : range.min} data-testid={`setting-${s.name}-slider`}
                  onChange={(e) => setModule(withSetting(module, s, Number(e.target.value)))} />
              ) : <span />}
              {unit ? (
                <span className="in-unit">
                  <NumberField value={typeof value === 'number' ? shown(unit.to(value, module)) : value}
                    testid={`setting-${s.name}-unit`} disabled={drivers.length > 0}
                    onChange={(x) => typeof x === 'number' && setModule(withSetting(module, s, raw(unit.from(x, module))))} />
                  <span className="unit-name">{unit.unit}</span>
                </span>
              ) : rawField}
            </div>
            <div className="unit">{unit && <span className="raw-line">stored {rawField}</span>}{range.text}</div>
          </div>
        );
      })}
      {entry?.switches?.length > 0 && <h4>Switches</h4>}
      {entry?.switches?.map((sw) => (
        <div className="control" key={sw.name} title={sw.description}>
          <label>{sw.name}</label>
          {driversOf(design, module, sw, 'switch').length ? (
            <Driven drivers={driversOf(design, module, sw, 'switch')} onShowParameter={onShowParameter}
              testid={`switch-${sw.name}-driven`} />
          ) : sw.positions ? (
            <select value={getSwitch(module, sw)} data-testid={`switch-${sw.name}`}
              onChange={(e) => setModule(withSwitch(module, sw, Number(e.target.value)))}>
              {sw.positions.map((p) => <option key={p.value} value={p.value}>{p.name}</option>)}
            </select>
          ) : (
            <NumberField value={getSwitch(module, sw)} testid={`switch-${sw.name}`}
              onChange={(v) => setModule(withSwitch(module, sw, v))} />
          )}
        </div>
      ))}
    </div>
  );
}

const HEADER_TEXTS = ['effect', 'product', 'vendor', 'uniqueId'];

export function HeaderPanel({ design, onChange }) {
  const set = (key, value) => onChange({ ...design, [key]: value });
  return (
    <div data-testid="header-panel">
      {HEADER_TEXTS.map((key) => (
        <div className="field" key={key}>
          <label>{key}</label>
          <TextField value={design[key] === undefined ? '' : String(design[key])} testid={`header-${key}`}
            onChange={(v) => set(key, v)} />
        </div>
      ))}
      {['inputs', 'outputs'].map((key) => (
        <div className="field" key={key}>
          <label>{key}</label>
          <select value={design[key] ?? 1} data-testid={`header-${key}`} onChange={(e) => set(key, Number(e.target.value))}>
            <option value={1}>1 (mono)</option>
            <option value={2}>2 (stereo)</option>
          </select>
        </div>
      ))}
      <div className="field">
        <label>canMono</label>
        <input type="checkbox" checked={!!design.canMono} data-testid="header-canMono"
          onChange={(e) => set('canMono', e.target.checked)} />
      </div>
      <div className="field">
        <label>description</label>
        <textarea value={design.description ?? ''} rows={3} onChange={(e) => set('description', e.target.value)} />
      </div>
    </div>
  );
}

function targetKey(t) {
  if ('setting' in t) return `setting:${t.setting}`;
  if ('switch' in t) return `switch:${t.switch}`;
  return '';
}

function TargetRow({ design, target, typeOf, onChange, onRemove, testid, list, entries, row, onRow, displays }) {
  const module = design.modules.find((m) => m.name === target.module);
  const entry = module && typeOf(module.type);
  return (
    <div className="target-block">
    <div className="target" data-testid={testid}>
      <select value={target.module ?? ''} data-testid={`${testid}-module`}
        onChange={(e) => onChange({ module: e.target.value })}>
        <option value="">module…</option>
        {design.modules.map((m) => <option key={m.name} value={m.name}>{m.name}</option>)}
      </select>
      <select value={targetKey(target)} data-testid={`${testid}-slot`}
        onChange={(e) => {
          const [kind, name] = e.target.value.split(':');
          onChange({ module: target.module, [kind]: name });
        }}>
        <option value="">setting…</option>
        {entry?.settings?.map((s) => <option key={s.name} value={`setting:${s.name}`}>{s.name}</option>)}
        {entry?.switches?.map((s) => <option key={s.name} value={`switch:${s.name}`}>{s.name} (switch)</option>)}
        {target.setting !== undefined && !entry?.settings?.some((s) => s.name === target.setting) &&
          <option value={targetKey(target)}>{String(target.setting)}</option>}
        {target.switch !== undefined && !entry?.switches?.some((s) => s.name === target.switch) &&
          <option value={targetKey(target)}>{String(target.switch)}</option>}
      </select>
      {!list && (
        <label className="invert" title="the target receives (1 - value) / divisor + offset">
          <input type="checkbox" checked={!!target.invert} data-testid={`${testid}-invert`}
            onChange={(e) => onChange({ ...target, invert: e.target.checked || undefined })} /> inverted
        </label>
      )}
      <button className="small" onClick={onRemove} title="Remove target">×</button>
    </div>
    {!list && 'switch' in target && target.switch !== undefined && target.switch !== '' && (
      <div className="warning" data-testid={`${testid}-continuous-switch`}>
        a switch takes whole positions: make the parameter a list, with one table value per entry
      </div>
    )}
    {list && (
      <div className="table-row" data-testid={`${testid}-table`}>
        {entries.map((name, k) => (
          <label key={k}>{name}
            <NumberField value={row?.[k] ?? 0} testid={`${testid}-table-${k}`}
              onChange={(v) => onRow(entries.map((_, j) => (j === k ? v : row?.[j] ?? 0)))} />
            <span className="host-display" data-testid={`${testid}-table-${k}-display`}
              title="what a host shows for this entry">{displays?.[k] ?? '…'}</span>
          </label>
        ))}
      </div>
    )}
    </div>
  );
}

// A list's entries as the user types them: names separated by commas.
const entriesOf = (p) => (Array.isArray(p.entries) ? p.entries : typeof p.entries === 'string' ? p.entries.split(',') : []);

function ParameterRow({ design, index, info, typeOf, onChange }) {
  const p = design.parameters[index];
  const [typed, setTyped] = useState('');
  const [entryError, setEntryError] = useState(null);
  const [lastEntry, setLastEntry] = useState(null);
  const setParam = (q) => {
    const parameters = design.parameters.slice();
    parameters[index] = q;
    onChange({ ...design, parameters });
  };
  const setTarget = (i, t) => setParam({ ...p, targets: p.targets.map((x, j) => (j === i ? t : x)) });
  const isList = Array.isArray(p.entries) || typeof p.entries === 'string' || Array.isArray(p.table);
  const entries = entriesOf(p);
  const setRow = (i, row) => {
    const table = (p.targets ?? []).map((_, j) => (j === i ? row : p.table?.[j] ?? entries.map(() => 0)));
    setParam({ ...p, table });
  };
  const makeList = (on) => {
    if (on) {
      const names = ['Off', 'On'];
      const { divisor, offset, offset2, offset3, bipolar, ...rest } = p;
      setParam({ ...rest, entries: names, table: (p.targets ?? []).map(() => names.map((_, k) => k)), value: names[0],
        targets: (p.targets ?? []).map(({ invert, ...t }) => t) });
    } else {
      const { entries: _e, table: _t, entryCount: _c, ...rest } = p;
      setParam({ ...rest, value: 0 });
    }
  };
  const mapping = (key, fallback) => (
    <label key={key}>{key}
      <NumberField value={p[key] ?? fallback} testid={`parameter-${index}-${key}`}
        onChange={(v) => setParam({ ...p, [key]: v })} />
    </label>
  );
  const enter = async (text) => {
    setEntryError(null);
    try {
      const result = await postJson('api/parameter', { design, index, text });
      setLastEntry(result);
      setTyped('');
      // The answer may come after other edits: apply it to the design as it is by then.
      onChange((d) => {
        const parameters = d.parameters.slice();
        parameters[index] = { ...parameters[index], value: result.clamped ? result.value : text };
        return { ...d, parameters };
      });
    } catch (e) {
      setEntryError(e.message);
    }
  };
  const list = isList && Array.isArray(info?.entries) && info.entries.length > 0;
  // What a host shows on each entry, from the real plug-in, asked again (after a pause) when the
  // design changes.
  const [displays, setDisplays] = useState(null);
  const entryKey = list ? JSON.stringify(entries) : '';
  useEffect(() => {
    if (!list) return undefined;
    let current = true;
    const timer = setTimeout(() => {
      Promise.all(entries.map((text) => postJson('api/parameter', { design, index, text })
        .then((r) => r.display).catch(() => null)))
        .then((shownTexts) => { if (current) setDisplays(shownTexts); });
    }, 300);
    return () => { current = false; clearTimeout(timer); };
  }, [design, index, entryKey, list]);
  return (
    <div className="parameter" data-testid={`parameter-${index}`}>
      <div className="parameter-head">
        <TextField value={p.name} testid={`parameter-${index}-name`} className="param-name"
          onChange={(name) => setParam({ ...p, name })} />
        <select value={p.kind ?? 'Plain'} data-testid={`parameter-${index}-kind`}
          onChange={(e) => setParam({ ...p, kind: e.target.value })}>
          {PARAMETER_KINDS.map((k) => <option key={k}>{k}</option>)}
          {p.kind !== undefined && !PARAMETER_KINDS.includes(p.kind) && <option>{p.kind}</option>}
        </select>
        <button className="small" data-testid={`parameter-${index}-remove`} title="Remove parameter"
          onClick={() => onChange({ ...design, parameters: design.parameters.filter((_, j) => j !== index) })}>×</button>
      </div>
      <div className="parameter-value">
        <span className="display" data-testid={`parameter-${index}-display`}>{info?.display ?? '–'}</span>
        {list ? (
          <select value={info.entries.includes(p.value) ? p.value
            : info.entries[Math.min(info.entries.length - 1, Math.floor((info.value ?? 0) * 10 + 1e-6))] ?? ''}
            data-testid={`parameter-${index}-entry`} onChange={(e) => setParam({ ...p, value: e.target.value })}>
            {info.entries.map((e) => <option key={e}>{e}</option>)}
          </select>
        ) : (
          <>
            <input type="range" min={0} max={1} step={0.001} value={typeof p.value === 'number' ? p.value : info?.value ?? 0}
              data-testid={`parameter-${index}-slider`} onChange={(e) => setParam({ ...p, value: Number(e.target.value) })} />
            <input type="text" placeholder="type a value" value={typed} className="param-text"
              data-testid={`parameter-${index}-text`} onChange={(e) => setTyped(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && typed.trim() && enter(typed.trim())} />
            {info?.unit && <span className="unit">{info.unit}</span>}
          </>
        )}
      </div>
      {lastEntry?.clamped && <div className="warning">out of range: the plug-in stored {lastEntry.display}</div>}
      {entryError && <div className="error" data-testid={`parameter-${index}-error`}>{entryError}</div>}
      <div className="parameter-shape">
        <label>
          <input type="checkbox" checked={isList} data-testid={`parameter-${index}-list`}
            onChange={(e) => makeList(e.target.checked)} /> list
        </label>
        {isList ? (
          <label className="entries">entries
            <TextField value={entries.join(', ')} testid={`parameter-${index}-entries`}
              onChange={(text) => {
                const names = text.split(',').map((t) => t.trim()).filter(Boolean).slice(0, 11);
                if (!names.length) return;
                const table = (p.targets ?? []).map((_, j) => names.map((_, k) => p.table?.[j]?.[k] ?? 0));
                const value = names.includes(p.value) ? p.value : names[0];
                setParam({ ...p, entries: names, table, value });
              }} />
          </label>
        ) : (
          <>
            <label>
              <input type="checkbox" checked={!!p.bipolar} data-testid={`parameter-${index}-bipolar`}
                onChange={(e) => setParam({ ...p, bipolar: e.target.checked || undefined })} /> bipolar
            </label>
            <details className="mapping">
              <summary>value / divisor + offset</summary>
              {mapping('divisor', 1)}{mapping('offset', 0)}{mapping('offset2', 0)}{mapping('offset3', 0)}
            </details>
          </>
        )}
      </div>
      <div className="targets">
        {(p.targets ?? []).map((t, i) => (
          <TargetRow key={i} design={design} target={t} typeOf={typeOf} testid={`parameter-${index}-target-${i}`}
            list={isList} entries={entries} row={p.table?.[i]} onRow={(row) => setRow(i, row)}
            displays={list ? displays : null}
            onChange={(nt) => setTarget(i, nt)}
            onRemove={() => setParam({
              ...p,
              targets: p.targets.filter((_, j) => j !== i),
              ...(Array.isArray(p.table) ? { table: p.table.filter((_, j) => j !== i) } : {}),
            })} />
        ))}
        {(p.targets ?? []).length < 4 && (
          <button className="small" data-testid={`parameter-${index}-add-target`}
            onClick={() => setParam({
              ...p,
              targets: [...(p.targets ?? []), { module: '' }],
              ...(isList ? { table: [...(p.targets ?? []).map((_, j) => p.table?.[j] ?? entries.map(() => 0)), entries.map((_, k) => k)] } : {}),
            })}>+ target</button>
        )}
      </div>
    </div>
  );
}

export function ParametersPanel({ design, info, typeOf, onChange }) {
  const [name, setName] = useState('');
  const [kind, setKind] = useState('Plain');
  const add = () => {
    if (!name.trim()) return;
    onChange({ ...design, parameters: [...design.parameters, { name: name.trim(), kind, value: 0, targets: [] }] });
    setName('');
  };
  return (
    <div data-testid="parameters-panel">
      {design.parameters.map((p, i) => (
        <ParameterRow key={i} design={design} index={i} info={info?.parameters?.[i]} typeOf={typeOf} onChange={onChange} />
      ))}
      <div className="add-row">
        <input type="text" placeholder="new parameter name" value={name} maxLength={15}
          data-testid="parameter-new-name" onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && add()} />
        <select value={kind} data-testid="parameter-new-kind" onChange={(e) => setKind(e.target.value)}>
          {PARAMETER_KINDS.map((k) => <option key={k}>{k}</option>)}
        </select>
        <button data-testid="parameter-add" onClick={add}>Add</button>
      </div>
    </div>
  );
}

// Named programs: each holds a value text per parameter, as a user types them.
export function ProgramsPanel({ design, onChange }) {
  const named = Array.isArray(design.programs);
  const programs = named ? design.programs : [];
  const set = (list) => onChange({ ...design, programs: list.length ? list : 1 });
  const current = () =>
    Object.fromEntries(design.parameters.map((p) => [p.name, typeof p.value === 'string' ? p.value : p.value ?? 0]));
  return (
    <div data-testid="programs-panel">
      {!named && (
        <div className="field">
          <label>programs</label>
          <input type="number" min={1} max={128} value={design.programs ?? 1}
            onChange={(e) => onChange({ ...design, programs: Number(e.target.value) })} />
        </div>
      )}
      {programs.map((prog, i) => (
        <div className="program" key={i} data-testid={`program-${i}`}>
          <div className="parameter-head">
            <TextField value={prog.name} onChange={(name) => set(programs.map((q, j) => (j === i ? { ...q, name } : q)))} />
            <button className="small" title="Remove program" onClick={() => set(programs.filter((_, j) => j !== i))}>×</button>
          </div>
          {design.parameters.map((p) => (
            <div className="control" key={p.name}>
              <label>{p.name}</label>
              <TextField value={prog.values?.[p.name] === undefined ? '' : String(prog.values[p.name])}
                onChange={(v) => set(programs.map((q, j) => {
                  if (j !== i) return q;
                  const values = { ...q.values };
                  if (v === '') delete values[p.name];
                  else values[p.name] = v;
                  return { ...q, values };
                }))} />
            </div>
          ))}
        </div>
      ))}
      <button data-testid="program-add"
        onClick={() => set([...programs, { name: `Program ${programs.length + 1}`, values: current() }])}>
        + named program (from the current values)
      </button>
    </div>
  );
}
