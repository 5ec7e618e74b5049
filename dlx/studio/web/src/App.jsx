// Morvane Studio: loads a design from the server, shows it as a patch with its panels, checks it
// through the server after every edit (debounced), and saves, exports, installs and renders it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getJson, postJson, postForBlob, saveBlob } from './api.js';
import {
  addModule, addWire, autoLayout, indexCatalogue, newDesign, normalise, placeAll, removeModules, removeWires,
  uniqueName,
} from './design.js';
import Patch from './Patch.jsx';
import { HeaderPanel, ModulePanel, ParametersPanel, ProgramsPanel } from './Panels.jsx';
import RenderPanel from './RenderPanel.jsx';
import ListenPanel from './ListenPanel.jsx';

const CHECK_DELAY_MS = 300;

// An OUT input wired for the first time starts at unity (0.25 is unity for its level), not silent.
function withOutputLevel(design, target, pin) {
  const out = design.modules[1];
  if (!out || out.name !== target || !/^[1-8]$/.test(String(pin))) return design;
  const key = `level-${pin}`;
  const settings = out.settings;
  if (settings && !Array.isArray(settings) && key in settings) return design;
  if (Array.isArray(settings) && settings[Number(pin) - 1] !== undefined && settings[Number(pin) - 1] !== 0) return design;
  const next = { ...settings && !Array.isArray(settings) ? settings : {}, [key]: 0.25 };
  if (Array.isArray(settings)) settings.forEach((v, i) => { if (i !== Number(pin) - 1) next[`level-${i + 1}`] = v; });
  const modules = design.modules.slice();
  modules[1] = { ...out, settings: next };
  return { ...design, modules };
}

function fileFromHash() {
  const m = /file=([^&]+)/.exec(window.location.hash);
  return m ? decodeURIComponent(m[1]) : null;
}

export default function App() {
  const [catalogue, setCatalogue] = useState(null);
  const [design, setDesign] = useState(null);
  const [file, setFile] = useState('untitled.json');
  const [saveName, setSaveName] = useState('untitled.json');
  const [generation, setGeneration] = useState(0);
  const [files, setFiles] = useState([]);
  const [check, setCheck] = useState(null);
  const [message, setMessage] = useState(null);
  const [selection, setSelection] = useState({ modules: [], wires: [] });
  const [tab, setTab] = useState('module');
  const [addType, setAddType] = useState('');
  const [installName, setInstallName] = useState('');
  const [installFormat, setInstallFormat] = useState('vst');
  const [loadError, setLoadError] = useState(null);
  const checkSeq = useRef(0);
  const lastInfo = useRef(null);
  // Undo and redo: the designs before and after the one on screen. Edits that follow each other
  // quickly (a slider being dragged) make one step.
  const [history, setHistory] = useState({ past: [], future: [] });
  const lastEditAt = useRef(0);
  const designRef = useRef(null);
  designRef.current = design;
  // The design as last loaded or saved, to tell whether there is anything to lose.
  const [savedText, setSavedText] = useState(null);

  const typeOf = useMemo(() => indexCatalogue(catalogue), [catalogue]);
  const typeOfRef = useRef(typeOf);
  typeOfRef.current = typeOf;

  const load = useCallback((answer) => {
    lastInfo.current = null;
    const placed = placeAll(normalise(answer.design), typeOfRef.current);
    setDesign(placed);
    setSavedText(JSON.stringify(placed));
    setHistory({ past: [], future: [] });
    setFile(answer.file);
    setSaveName(answer.file);
    setInstallName(answer.file.replace(/\.json$/i, ''));
    setSelection({ modules: [], wires: [] });
    setGeneration((g) => g + 1);
    window.history.replaceState(null, '', `#file=${encodeURIComponent(answer.file)}`);
  }, []);

  const refreshFiles = useCallback(() => getJson('api/files').then((f) => setFiles(f.files ?? [])).catch(() => {}), []);

  useEffect(() => {
    (async () => {
      try {
        const cat = await getJson('api/catalogue');
        setCatalogue(cat);
        typeOfRef.current = indexCatalogue(cat);
        setAddType(cat.modules?.find((m) => m.type === 'VCF')?.type ?? cat.modules?.[2]?.type ?? '');
        const wanted = fileFromHash();
        let answer = null;
        if (wanted) answer = await getJson(`api/open?file=${encodeURIComponent(wanted)}`).catch(() => null);
        load(answer ?? (await getJson('api/design')));
        refreshFiles();
      } catch (e) {
        setLoadError(e.message);
      }
    })();
  }, [load, refreshFiles]);

  // Every edit schedules a check; only the answer to the latest request is kept.
  useEffect(() => {
    if (!design) return undefined;
    const timer = setTimeout(async () => {
      const seq = ++checkSeq.current;
      try {
        const result = await postJson('api/check', { design });
        if (seq === checkSeq.current) setCheck({ ...result, of: design });
      } catch (e) {
        if (seq === checkSeq.current)
          setCheck({ ok: false, error: e.message, path: e.path, module: e.module, wire: e.wire, of: design });
      }
    }, CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [design]);

  const edit = (next) => {
    const before = designRef.current;
    const after = typeof next === 'function' ? next(before) : next;
    if (after === before) return;
    const now = Date.now();
    const merge = now - lastEditAt.current < 400;
    lastEditAt.current = now;
    setHistory((h) => ({
      past: merge && h.past.length ? h.past : [...h.past.slice(-199), before],
      future: [],
    }));
    designRef.current = after;
    setDesign(after);
  };

  const undo = () => {
    const { past, future } = history;
    if (!past.length) return;
    lastEditAt.current = 0;
    setHistory({ past: past.slice(0, -1), future: [designRef.current, ...future] });
    setDesign(past[past.length - 1]);
  };

  const redo = () => {
    const { past, future } = history;
    if (!future.length) return;
    lastEditAt.current = 0;
    setHistory({ past: [...past, designRef.current], future: future.slice(1) });
    setDesign(future[0]);
  };

  const [fitRequest, setFitRequest] = useState(0);
  const clipboard = useRef(null);
  const copyRef = useRef(null);
  const pasteRef = useRef(null);

  // After New, the effect's name field has the focus, once the Design tab shows it.
  const [nameWanted, setNameWanted] = useState(0);
  useEffect(() => {
    if (!nameWanted) return;
    const field = document.querySelector('[data-testid=header-effect]');
    field?.focus();
    field?.select();
  }, [nameWanted]);

  const modified = design !== null && savedText !== null && JSON.stringify(design) !== savedText;
  const modifiedRef = useRef(false);
  modifiedRef.current = modified;
  // Nothing unsaved is dropped without asking.
  const mayDiscard = () => !modifiedRef.current ||
    window.confirm(`${file} has unsaved changes. Discard them?`);

  useEffect(() => {
    const leave = (e) => {
      if (!modifiedRef.current) return;
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', leave);
    return () => window.removeEventListener('beforeunload', leave);
  }, []);

  // Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y, except where a text field keeps its own undo.
  const undoRef = useRef(undo);
  undoRef.current = undo;
  const redoRef = useRef(redo);
  redoRef.current = redo;
  // F fits the patch in view; Ctrl+C and Ctrl+V copy and paste modules.
  useEffect(() => {
    const key = (e) => {
      const t = e.target;
      if (t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement ||
        (t instanceof HTMLInputElement && t.type !== 'checkbox' && t.type !== 'range')) return;
      const k = e.key.toLowerCase();
      if (!(e.ctrlKey || e.metaKey)) {
        if (k === 'f' && !e.altKey) setFitRequest((f) => f + 1);
        return;
      }
      if (k === 'z' && !e.shiftKey) undoRef.current?.();
      else if ((k === 'z' && e.shiftKey) || k === 'y') redoRef.current?.();
      else if (k === 'c') copyRef.current?.();
      else if (k === 'v') pasteRef.current?.();
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, []);

  const act = async (what, fn) => {
    setMessage(null);
    try {
      const text = await fn();
      setMessage({ ok: true, text: text ?? `${what}: done` });
    } catch (e) {
      setMessage({ ok: false, text: `${what}: ${e.message}` });
    }
  };

  const save = () => act('Save', async () => {
    const name = saveName.endsWith('.json') ? saveName : `${saveName}.json`;
    const answer = await postJson('api/save', { file: name, design });
    setSavedText(JSON.stringify(design));
    setFile(answer.file);
    setSaveName(answer.file);
    window.history.replaceState(null, '', `#file=${encodeURIComponent(answer.file)}`);
    refreshFiles();
    return `Saved ${answer.file}`;
  });

  const downloadDlx = () => act('Download DLX', async () => {
    const { blob, name } = await postForBlob('api/dlx', { design });
    const fallback = file.replace(/\.json$/i, '') + '.dlX';
    saveBlob(blob, name ?? fallback);
    return `DLX file: ${blob.size} bytes`;
  });

  // A plug-in installed under the name already is replaced only when the user says so.
  // Each format as `dlx install --format` installs it.
  const install = () => act('Install', async () => {
    let answer;
    const body = { design, name: installName, format: installFormat };
    try {
      answer = await postJson('api/install', body);
    } catch (e) {
      if (e.status !== 409) throw e;
      const reason = e.message.replace(/; send "force".*$/, '');
      if (!window.confirm(`${reason}.\n\nReplace it with this design?`)) return 'Install: left as it was';
      answer = await postJson('api/install', { ...body, force: true });
    }
    return [`Installed ${answer.installed.join(', ')}`, ...(answer.hints ?? [])].join('\n');
  });

  // New asks the server, which knows the installed plug-ins, for a design under a fresh unique id;
  // the effect's name is the first thing to fill in.
  const startNew = async () => {
    if (!mayDiscard()) return;
    let answer;
    try {
      answer = await getJson('api/new');
    } catch {
      answer = { file: 'untitled.json', design: newDesign() };
    }
    load(answer);
    setTab('design');
    setNameWanted((n) => n + 1);
  };

  if (loadError) return <div className="fatal" data-testid="load-error">Cannot reach the studio server: {loadError}</div>;
  if (!design || !catalogue) return <div className="loading">Loading…</div>;

  const selectedIndex = design.modules.findIndex((m) => m.name === selection.modules[0]);
  const fault = check && !check.ok ? check : null;
  // A faulty design keeps showing the parameters as they were when it last loaded.
  if (check?.ok) lastInfo.current = check.info;
  const info = lastInfo.current;

  const onSelect = (change) => {
    setSelection((s) => {
      const next = { ...s };
      if (change.modules) {
        const set = new Set(s.modules);
        for (const [id, on] of Object.entries(change.modules)) on ? set.add(id) : set.delete(id);
        next.modules = [...set];
        if (Object.values(change.modules).some(Boolean)) setTab('module');
      }
      if (change.wires) {
        const set = new Set(s.wires);
        for (const [i, on] of Object.entries(change.wires)) on ? set.add(Number(i)) : set.delete(Number(i));
        next.wires = [...set];
      }
      return next;
    });
  };

  const onMove = (moved) => edit({
    ...design,
    modules: design.modules.map((m) =>
      moved[m.name] ? { ...m, position: { x: Math.round(moved[m.name].x), y: Math.round(moved[m.name].y) } } : m),
  });

  const onRemove = ({ modules, wires }) => {
    let next = design;
    if (wires.length) next = removeWires(next, wires);
    if (modules.length) next = removeModules(next, modules.map((n) => next.modules.findIndex((m) => m.name === n)).filter((i) => i > 1));
    setSelection({ modules: [], wires: [] });
    edit(next);
  };

  const add = () => {
    const entry = typeOf(addType);
    if (!entry) return;
    const n = design.modules.length;
    // Below everything already placed, so the new module covers no pin.
    const positions = autoLayout(design, typeOf);
    const bottom = Math.max(0, ...design.modules.map((m, i) => {
      const pins = typeOf(m.type)?.pins;
      const rows = Math.max(pins?.inputs?.length ?? 0, pins?.outputs?.length ?? 0);
      return positions[i].y + 48 + rows * 18;
    }));
    const next = addModule(design, entry, { x: 300, y: bottom + 40 });
    edit(next);
    setSelection({ modules: [next.modules[n].name], wires: [] });
    setTab('module');
    setFitRequest((f) => f + 1);
  };

  // Copy and paste of the selected modules (not IN or OUT), with the wires between them.
  const copy = () => {
    const names = new Set(selection.modules.filter((name) => design.modules.findIndex((m) => m.name === name) > 1));
    if (!names.size) return;
    clipboard.current = {
      modules: design.modules.filter((m) => names.has(m.name)),
      wires: design.wires.filter((w) => w.every((end) => names.has(end[0]))),
    };
  };
  const paste = () => {
    const held = clipboard.current;
    if (!held) return;
    let next = { ...design, modules: design.modules.slice(), wires: design.wires.slice() };
    const renamed = new Map();
    for (const m of held.modules) {
      const name = uniqueName(next, m.name);
      renamed.set(m.name, name);
      const position = m.position ? { x: m.position.x + 40, y: m.position.y + 40 } : undefined;
      next.modules.push({ ...structuredClone(m), name, ...(position ? { position } : {}) });
    }
    for (const w of held.wires) next.wires.push(w.map((end) => [renamed.get(end[0]), end[1]]));
    edit(next);
    setSelection({ modules: [...renamed.values()], wires: [] });
  };
  copyRef.current = copy;
  pasteRef.current = paste;

  const selectFault = () => {
    if (fault?.module != null && design.modules[fault.module]) {
      setSelection({ modules: [design.modules[fault.module].name], wires: [] });
      setTab('module');
    } else if (fault?.wire != null) setSelection({ modules: [], wires: [fault.wire] });
  };

  // The status belongs to the design on screen: any edit since the last answer shows as checking.
  const status = check?.of !== design ? 'checking' : check.ok ? 'ok' : 'error';

  return (
    <div className="app">
      <header className="toolbar">
        <h1>Morvane Studio</h1>
        <select value={files.includes(file) ? file : ''} data-testid="file-select"
          onChange={(e) => e.target.value && mayDiscard() && getJson(`api/open?file=${encodeURIComponent(e.target.value)}`).then(load)
            .catch((err) => setMessage({ ok: false, text: `Open: ${err.message}` }))}>
          <option value="">{files.includes(file) ? '' : file}</option>
          {files.map((f) => <option key={f}>{f}</option>)}
        </select>
        <span className={modified ? 'modified on' : 'modified'} data-testid="modified" data-modified={modified ? 'true' : 'false'}
          title={modified ? 'unsaved changes' : 'saved'}>{modified ? '● modified' : ''}</span>
        <button data-testid="new-design" onClick={startNew}>New</button>
        <button data-testid="undo" onClick={undo} disabled={!history.past.length} title="Undo (Ctrl+Z)">↶ Undo</button>
        <button data-testid="redo" onClick={redo} disabled={!history.future.length} title="Redo (Ctrl+Shift+Z)">↷ Redo</button>
        <span className="sep" />
        <input type="text" value={saveName} data-testid="save-name" className="file-name"
          onChange={(e) => setSaveName(e.target.value)} />
        <button className="primary" data-testid="save" onClick={save}>Save</button>
        <button data-testid="download-dlx" onClick={downloadDlx}>Download DLX</button>
        <span className="sep" />
        <input type="text" value={installName} data-testid="install-name" className="file-name"
          onChange={(e) => setInstallName(e.target.value)} />
        <select value={installFormat} data-testid="install-format" title="the plug-in format to install"
          onChange={(e) => setInstallFormat(e.target.value)}>
          <option value="vst">VST 2</option>
          <option value="lv2">LV2</option>
          <option value="clap">CLAP</option>
        </select>
        <button data-testid="install" onClick={install}>Install</button>
        <span className={`status ${status}`} data-testid="check-status" data-state={status}>
          {status === 'checking' ? 'checking…' : status === 'ok' ? `✓ ${info?.effect ?? 'ok'}` : '✗ fault'}
        </span>
      </header>
      {/* One line that is always there, so a fault appearing never moves the patch under the pointer. */}
      <div className="checkbar">
        {fault ? (
          <div className="check-error" data-testid="check-error" onClick={selectFault} title={fault.error}
            data-module={fault.module ?? ''} data-wire={fault.wire ?? ''}>
            <strong>{fault.path ? `${fault.path}: ` : ''}</strong>
            <span data-testid="check-error-text">{fault.error}</span>
          </div>
        ) : check?.ok && check.warnings?.length > 0 ? (
          <div className="check-warnings" data-testid="check-warnings" title={check.warnings.join('\n')}>
            {check.warnings.length > 1 ? `${check.warnings.length} warnings: ` : ''}{check.warnings[0]}
          </div>
        ) : check?.ok ? (
          <div className="check-ok">
            The plug-in loads this design: {design.modules.length} modules, {design.wires.length} wires,
            {' '}{info?.parameters?.length ?? 0} parameters.
          </div>
        ) : null}
      </div>
      {message && (
        <div className={message.ok ? 'message' : 'message error'} data-testid="message">
          {message.text}<button className="small" onClick={() => setMessage(null)}>×</button>
        </div>
      )}
      <main className="workspace">
        <section className="left">
          <div className="add-module">
            <select value={addType} data-testid="add-module-type" onChange={(e) => setAddType(e.target.value)}>
              {catalogue.modules.filter((m) => m.code > 1).map((m) => (
                <option key={m.type} value={m.type}>{m.type}: {m.title ?? ''}</option>
              ))}
            </select>
            <button data-testid="add-module" onClick={add}>Add module</button>
            <button data-testid="remove-selected" disabled={!selection.modules.length && !selection.wires.length}
              onClick={() => onRemove({ modules: selection.modules, wires: selection.wires })}>Remove selected</button>
            <span className="legend"><span className="audio-line" /> audio <span className="control-line" /> control</span>
          </div>
          <ListenPanel design={design} file={file} typeOf={typeOf} />
          <Patch key={generation} fitRequest={fitRequest} design={design} typeOf={typeOf} check={check} selection={selection}
            onSelect={onSelect} onMove={onMove} onRemove={onRemove}
            onConnect={(s, sp, t, tp) => edit(withOutputLevel(addWire(design, s, sp, t, tp), t, tp))} />
          <RenderPanel design={design} info={info} file={file} />
        </section>
        <aside className="right">
          <nav className="tabs">
            {[['module', 'Module'], ['parameters', 'Parameters'], ['programs', 'Programs'], ['design', 'Design']].map(([k, label]) => (
              <button key={k} className={tab === k ? 'active' : ''} data-testid={`tab-${k}`} onClick={() => setTab(k)}>{label}</button>
            ))}
          </nav>
          <div className="panel">
            {tab === 'module' && <ModulePanel key={selectedIndex} design={design} index={selectedIndex} typeOf={typeOf} onChange={edit}
              onShowParameter={() => setTab('parameters')}
              onRenamed={(name) => setSelection({ modules: [name], wires: [] })} />}
            {tab === 'parameters' && <ParametersPanel design={design} info={info} typeOf={typeOf} onChange={edit} />}
            {tab === 'programs' && <ProgramsPanel design={design} onChange={edit} />}
            {tab === 'design' && <HeaderPanel design={design} onChange={edit} />}
          </div>
        </aside>
      </main>
    </div>
  );
}
