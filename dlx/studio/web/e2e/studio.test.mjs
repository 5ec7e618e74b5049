// Drives the studio page in headless Chromium against a real `dlx studio` server: every example
// is opened, edited, rendered, broken by a bad wire and saved; and the sweep filter is built
// from an empty design through the page alone, then checked and built with `dlx`.
//
//   MORVANE_DLX=build/ci/dlx/dlx node --test dlx/studio/web/e2e/
//
// MORVANE_CHROMIUM names the browser (default /usr/bin/chromium); MORVANE_SCREENSHOT=PATH
// writes a picture of the studio with the built sweep rendered.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const examplesDir = path.resolve(here, '../../../../examples');
const dlx = process.env.MORVANE_DLX && path.resolve(process.env.MORVANE_DLX);
const screenshot = process.env.MORVANE_SCREENSHOT && path.resolve(process.env.MORVANE_SCREENSHOT);
const timeout = 20000;

if (!dlx) throw new Error('MORVANE_DLX must name the dlx executable');

let browser;
let work;
const servers = [];

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-e2e-'));
  for (const f of fs.readdirSync(examplesDir).filter((n) => n.endsWith('.json')))
    fs.copyFileSync(path.join(examplesDir, f), path.join(work, f));
  browser = await chromium.launch({ executablePath: process.env.MORVANE_CHROMIUM ?? '/usr/bin/chromium' });
});

after(async () => {
  await browser?.close();
  for (const s of servers) s.kill();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Starts `dlx studio FILE --port 0` and resolves with the address it prints.
function startStudio(file) {
  const server = spawn(dlx, ['studio', path.join(work, file), '--port', '0', '--install-dir', path.join(work, 'installed')],
    // HOME is the scratch folder too, so Install's look for clashing plug-ins sees only ours.
    { cwd: work, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, HOME: work, VST_PATH: '', LXVST_PATH: '' } });
  servers.push(server);
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`dlx studio did not start: ${out}${err}`)), timeout);
    server.stderr.on('data', (d) => (err += d));
    server.stdout.on('data', (d) => {
      out += d;
      const m = /Morvane Studio: (http:\/\/\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    server.on('exit', (code) => reject(new Error(`dlx studio exited with ${code}: ${err}`)));
  });
}

async function openPage(url, viewport = { width: 1440, height: 960 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await checkState(page, 'ok');
  return { page, errors };
}

// Waits for the debounced check of the latest edit to settle in the given state.
async function checkState(page, state) {
  try {
    await page.locator(`[data-testid=check-status][data-state=${state}]`).waitFor({ timeout });
  } catch (e) {
    const fault = await page.locator('[data-testid=check-error]').textContent({ timeout: 100 }).catch(() => 'no fault shown');
    throw new Error(`check never became ${state}: ${fault}`, { cause: e });
  }
}

const tid = (page, id) => page.locator(`[data-testid="${id}"]`);

async function selectModule(page, name) {
  await tid(page, `module-${name}`).locator('.module-title').click();
  await tid(page, 'module-panel').and(page.locator(`[data-module="${name}"]`)).waitFor({ timeout });
}

async function fill(locator, text) {
  await locator.fill(text);
  await locator.press('Enter');
}

// Drags from an output pin to an input pin, as a user wires them.
async function wire(page, from, fromPin, to, toPin) {
  const a = await tid(page, `pin-${from}-out-${fromPin}`).boundingBox();
  const b = await tid(page, `pin-${to}-in-${toPin}`).boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 12 });
  await page.mouse.up();
}

// Clicks a wire near its source end, where no module lies over it, to select it.
async function clickWire(page, index) {
  const point = await page.locator(`[data-id="wire-${index}"] path.react-flow__edge-path`).evaluate((path) => {
    const p = path.getPointAtLength(path.getTotalLength() * 0.1);
    const m = path.getScreenCTM();
    return { x: m.a * p.x + m.c * p.y + m.e, y: m.b * p.x + m.d * p.y + m.f };
  });
  await page.mouse.click(point.x, point.y);
  // A straight wire has an empty box, which counts as hidden: wait for it in the page, not on screen.
  await page.locator(`[data-id="wire-${index}"].selected`).waitFor({ state: 'attached', timeout });
}

async function fitView(page) {
  await page.locator('.react-flow__controls-fitview').click();
  await page.waitForTimeout(300);
}

// Renders and measures the result as the browser decodes it, and how much of the waveform is drawn.
async function renderAndMeasure(page, seconds) {
  await fill(tid(page, 'render-length'), String(seconds));
  await tid(page, 'render-button').click();
  const drawn = tid(page, 'waveform').and(page.locator('[data-drawn=true]'));
  await drawn.or(tid(page, 'render-error')).waitFor({ timeout: 60000 });
  if (await tid(page, 'render-error').isVisible()) assert.fail(await tid(page, 'render-error').textContent());
  return page.evaluate(async () => {
    const audio = document.querySelector('[data-testid=render-audio]');
    const bytes = await (await fetch(audio.src)).arrayBuffer();
    const decoded = await new OfflineAudioContext(1, 1, 48000).decodeAudioData(bytes);
    let peak = 0;
    for (let c = 0; c < decoded.numberOfChannels; ++c)
      for (const v of decoded.getChannelData(c)) peak = Math.max(peak, Math.abs(v));
    let inked = 0;
    const host = document.querySelector('[data-testid=waveform]');
    const roots = [host, ...[...host.querySelectorAll('*')].map((e) => e.shadowRoot).filter(Boolean)];
    for (const root of roots)
      for (const canvas of root.querySelectorAll('canvas')) {
        if (!canvas.width || !canvas.height) continue;
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 3; i < data.length; i += 4) if (data[i]) ++inked;
      }
    return { duration: decoded.duration, elementDuration: audio.duration, peak, inked };
  });
}

// The numeric ends of a setting's range text ("0..1 (0.25 is unity)"), or null.
function rangeOf(setting) {
  const m = /^(-?[\d.]+)\.\.(-?[\d.]+)/.exec(setting.range ?? '');
  return m ? { min: Number(m[1]), max: Number(m[2]) } : null;
}

function catalogueEntry(catalogue, type) {
  const key = (t) => String(t).toLowerCase().replace(/[^a-z0-9]/g, '');
  return catalogue.modules.find((m) => key(m.type) === key(type));
}

// Every wire's drawn path, sampled every 2 px on screen, passes through no module box but the two it
// connects; the wires are routed once the boxes are measured.
async function assertWiresAvoidBoxes(page, label) {
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid^=wire-]')]
    .every((g) => g.dataset.routed === 'true'), null, { timeout });
  await page.waitForTimeout(100);
  const crossings = await page.evaluate(() => {
    const boxes = [...document.querySelectorAll('.react-flow__node')]
      .map((n) => ({ id: n.dataset.id, r: n.getBoundingClientRect() }));
    const found = [];
    for (const g of document.querySelectorAll('[data-testid^=wire-]')) {
      const path = g.querySelector('path.react-flow__edge-path');
      const m = path.getScreenCTM();
      const length = path.getTotalLength();
      for (let at = 0; at <= length; at += 2) {
        const p = path.getPointAtLength(at);
        const x = m.a * p.x + m.c * p.y + m.e;
        const y = m.b * p.x + m.d * p.y + m.f;
        for (const b of boxes) {
          if (b.id === g.dataset.source || b.id === g.dataset.target) continue;
          if (x > b.r.left + 1 && x < b.r.right - 1 && y > b.r.top + 1 && y < b.r.bottom - 1) {
            found.push(`${g.dataset.testid} (${g.dataset.source} to ${g.dataset.target}) through ${b.id}`);
            break;
          }
        }
      }
    }
    return [...new Set(found)];
  });
  assert.deepEqual(crossings, [], `${label}: wires through boxes they do not connect`);
}

const examples = fs.readdirSync(examplesDir).filter((n) => n.endsWith('.json')).sort();

for (const file of examples) {
  test(`studio on ${file}: edit, render, bad wire, save and reload`, async () => {
    const url = await startStudio(file);
    const { page, errors } = await openPage(url);
    const original = JSON.parse(fs.readFileSync(path.join(work, file), 'utf8'));
    const catalogue = await (await fetch(new URL('api/catalogue', url))).json();
    assert.equal(await page.locator('[data-testid^=wire-]').count(), original.wires.length);
    await assertWiresAvoidBoxes(page, file);

    // Change the first ranged setting no parameter drives, of the first module that has one (OUT's
    // level at worst).
    const order = [...original.modules.slice(2), original.modules[1]];
    const free = (m) => (s) => rangeOf(s) && !original.parameters.some((p) => (p.targets ?? []).some((t) =>
      t.module === m.name && (t.setting === s.name || t.setting === s.index)));
    const module = order.find((m) => catalogueEntry(catalogue, m.type)?.settings?.some(free(m)));
    const setting = catalogueEntry(catalogue, module.type).settings.find(free(module));
    const { min, max } = rangeOf(setting);
    const changed = Number((min + (max - min) * 0.37).toFixed(4));
    await selectModule(page, module.name);
    await fill(tid(page, `setting-${setting.name}`), String(changed));
    await checkState(page, 'ok');

    // Drag the module aside: its new place is kept in the design.
    const box = await tid(page, `module-${module.name}`).locator('.module-title').boundingBox();
    await page.mouse.move(box.x + 10, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 70, box.y + box.height / 2 + 50, { steps: 8 });
    await page.mouse.up();

    await assertWiresAvoidBoxes(page, `${file} with ${module.name} moved`);

    const heard = await renderAndMeasure(page, 1);
    assert.ok(Math.abs(heard.duration - 1) < 0.01, `decoded duration ${heard.duration}`);
    assert.ok(Math.abs(heard.elementDuration - 1) < 0.01, `audio element duration ${heard.elementDuration}`);
    assert.ok(heard.peak > 1e-3, `peak ${heard.peak}`);
    assert.ok(heard.inked > 500, `waveform pixels drawn: ${heard.inked}`);
    assert.match(await tid(page, 'render-download').getAttribute('download'), /\.wav$/);

    // A second wire into OUT's first input: the page shows the checker's fault on that wire.
    await fitView(page);
    // IN shows its wired pins and the next free one: that is the spare.
    const wiredIn = original.wires.flatMap((w) => w.filter((e) => e[0] === 'in').map((e) => Number(e[1])));
    const spare = String(Math.max(-1, ...wiredIn) + 1);
    await wire(page, 'in', spare, 'out', '1');
    await checkState(page, 'error');
    const message = (await tid(page, 'check-error-text').textContent()).trim();
    assert.ok(message.length > 5, `error text "${message}"`);
    const direct = await (await fetch(new URL('api/check', url), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Origin: new URL(url).origin },
      body: JSON.stringify({ design: { ...original, wires: [...original.wires, [['in', spare], ['out', '1']]] } }),
    })).json();
    assert.equal(message, direct.error);
    const faultyWire = await tid(page, 'check-error').getAttribute('data-wire');
    const faultyModule = await tid(page, 'check-error').getAttribute('data-module');
    assert.ok(faultyWire !== '' || faultyModule !== '', 'the fault names a wire or a module');
    assert.equal(await page.locator(faultyWire !== '' ? '.react-flow__edge.fault' : '[data-fault=true]').count(), 1);
    // Clicking the fault selects what it names; the bad wire is the only one in question here.
    await tid(page, 'check-error').click();
    if (faultyWire !== '') await page.locator('.react-flow__edge.selected.fault').waitFor({ state: 'attached', timeout });
    else await clickWire(page, original.wires.length);
    await tid(page, 'remove-selected').click();
    await checkState(page, 'ok');

    await tid(page, 'save').click();
    await tid(page, 'message').filter({ hasText: `Saved ${file}` }).waitFor({ timeout });
    const saved = JSON.parse(fs.readFileSync(path.join(work, file), 'utf8'));
    const savedModule = saved.modules.find((m) => m.name === module.name);
    assert.equal(savedModule.settings[setting.name], changed);
    assert.ok(savedModule.position && Number.isFinite(savedModule.position.x), 'position saved');
    assert.equal(saved.wires.length, original.wires.length);
    assert.equal(spawnSync(dlx, ['check', path.join(work, file)]).status, 0);

    await page.reload();
    await checkState(page, 'ok');
    await selectModule(page, module.name);
    assert.equal(Number(await tid(page, `setting-${setting.name}`).inputValue()), changed);
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('a mixed-kind wire is drawn in the warning colour where it is, its warning on hover', async () => {
  const url = await startStudio('sweep.json');
  const { page, errors } = await openPage(url);
  const original = JSON.parse(fs.readFileSync(path.join(work, 'sweep.json'), 'utf8'));
  await fitView(page);
  // IN's free output (audio) into the filter's Q (control): the plug-in takes it, the check warns.
  await wire(page, 'in', '1', 'filter', 'Q');
  await checkState(page, 'ok');
  const index = original.wires.length;
  const drawn = tid(page, `wire-${index}`);
  await drawn.and(page.locator('[data-state=warning]')).waitFor({ state: 'attached', timeout });
  const checked = await (await fetch(new URL('api/check', url), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Origin: new URL(url).origin },
    body: JSON.stringify({ design: { ...original, wires: [...original.wires, [['in', '1'], ['filter', 'Q']]] } }),
  })).json();
  const finding = checked.findings.find((f) => f.path.startsWith(`/wires/${index}`));
  assert.ok(finding, JSON.stringify(checked.findings));
  assert.equal(await drawn.locator('title').textContent(),
    `${finding.subject}: ${finding.problem}${finding.instead ? `; ${finding.instead}` : ''}`);
  assert.equal(await drawn.locator('path.react-flow__edge-path').evaluate((p) => p.style.stroke), 'rgb(224, 138, 0)');
  // The wires without a warning keep their colours.
  for (let i = 0; i < index; i++) assert.equal(await tid(page, `wire-${i}`).getAttribute('data-state'), 'ok');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the sweep filter built from an empty design through the page alone', async () => {
  const url = await startStudio('echo.json');
  const { page, errors } = await openPage(url, { width: 1440, height: 1400 });
  await tid(page, 'new-design').click();

  await tid(page, 'tab-design').click();
  for (const [key, value] of [['effect', 'Morvane Sweep Filter'], ['product', 'Morvane Examples'],
    ['vendor', 'Morvane'], ['uniqueId', 'MvSw']])
    await fill(tid(page, `header-${key}`), value);

  const addModule = async (type, name) => {
    await tid(page, 'add-module-type').selectOption(type);
    await tid(page, 'add-module').click();
    await fill(tid(page, 'module-name'), name);
    await tid(page, `module-${name}`).waitFor({ timeout });
  };
  await addModule('VCF', 'filter');
  for (const [name, value] of [['cutoff', '0.02'], ['cutoff-as-set', '0.02'], ['resonance', '0.6'], ['frequency-depth', '0.2']])
    await fill(tid(page, `setting-${name}`), value);
  await tid(page, 'switch-mode').selectOption({ label: 'low-pass' });
  await addModule('LFO', 'lfo');
  for (const [name, value] of [['frequency', '0.0005'], ['duty-cycle', '0.5']])
    await fill(tid(page, `setting-${name}`), value);
  await tid(page, 'switch-waveform').selectOption({ label: 'sine' });
  await fitView(page);

  // New's one parameter (the output level) is not the example's.
  await tid(page, 'tab-parameters').click();
  await tid(page, 'parameter-0-remove').click();
  const parameters = [
    ['Rate', 'Rate', 'lfo', 'setting:frequency', '0.5'],
    ['Depth', 'Percent', 'filter', 'setting:frequency-depth', '20'],
    ['Cutoff', 'Frequency', 'filter', 'setting:cutoff', '441'],
    ['Resonance', 'Percent', 'filter', 'setting:resonance', '60'],
  ];
  for (const [i, [name, kind, module, slot]] of parameters.entries()) {
    await tid(page, 'parameter-new-name').fill(name);
    await tid(page, 'parameter-new-kind').selectOption(kind);
    await tid(page, 'parameter-add').click();
    await tid(page, `parameter-${i}-add-target`).click();
    await tid(page, `parameter-${i}-target-0-module`).selectOption(module);
    await tid(page, `parameter-${i}-target-0-slot`).selectOption(slot);
  }
  await checkState(page, 'ok');
  // Typed entry goes through the plug-in's own parser; the display is the plug-in's own text,
  // the one `dlx info` shows for the example's defaults.
  const info = spawnSync(dlx, ['info', path.join(examplesDir, 'sweep.json')], { encoding: 'utf8' }).stdout;
  for (const [i, [name, , , , text]] of parameters.entries()) {
    const row = info.split('\n').map((l) => l.trim().split(/\s{2,}/)).find((c) => c[0] === String(i) && c[1] === name);
    assert.ok(row, `dlx info lists no parameter ${name}:\n${info}`);
    await fill(tid(page, `parameter-${i}-text`), text);
    await tid(page, `parameter-${i}-display`).filter({ hasText: new RegExp(`^${row.at(-1).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }).waitFor({ timeout });
  }
  await checkState(page, 'ok');
  // Nothing reaches the new modules yet; the page greys them.
  await page.locator('[data-testid=module-lfo][data-reached=false]').waitFor({ timeout });
  await page.locator('[data-testid=module-filter][data-reached=false]').waitFor({ timeout });

  // Unwire IN from OUT, then wire the filter in between with the LFO on its cutoff.
  await clickWire(page, 0);
  await tid(page, 'remove-selected').click();
  await wire(page, 'in', '0', 'filter', 'In');
  await wire(page, 'lfo', 'Output', 'filter', 'Frequency');
  await wire(page, 'filter', 'Out', 'out', '1');
  assert.equal(await page.locator('.react-flow__edge.control').count(), 1);
  assert.equal(await page.locator('.react-flow__edge.audio').count(), 2);

  await checkState(page, 'ok');
  await page.locator('[data-testid=module-filter][data-reached=true]').waitFor({ timeout });

  await tid(page, 'render-signal').selectOption('noise');
  const heard = await renderAndMeasure(page, 4);
  assert.ok(Math.abs(heard.duration - 4) < 0.01 && heard.peak > 1e-3 && heard.inked > 500, JSON.stringify(heard));
  if (screenshot) {
    await fitView(page);
    await page.screenshot({ path: screenshot });
  }

  await fill(tid(page, 'save-name'), 'built.json');
  await tid(page, 'save').click();
  await tid(page, 'message').filter({ hasText: 'Saved built.json' }).waitFor({ timeout });
  const built = path.join(work, 'built.json');
  const checked = spawnSync(dlx, ['check', built], { encoding: 'utf8' });
  assert.equal(checked.status, 0, checked.stderr);

  // The network is the example's, byte for byte, once both are built.
  for (const [json, out] of [[built, 'built.dlX'], [path.join(examplesDir, 'sweep.json'), 'sweep.dlX']])
    assert.equal(spawnSync(dlx, ['build', json, '-o', path.join(work, out)]).status, 0);
  assert.deepEqual(fs.readFileSync(path.join(work, 'built.dlX')), fs.readFileSync(path.join(work, 'sweep.dlX')));

  const [download] = await Promise.all([page.waitForEvent('download'), tid(page, 'download-dlx').click()]);
  await download.saveAs(path.join(work, 'downloaded.dlX'));
  assert.deepEqual(fs.readFileSync(path.join(work, 'downloaded.dlX')), fs.readFileSync(path.join(work, 'sweep.dlX')));

  await tid(page, 'install-name').fill('Built Sweep');
  await tid(page, 'install').click();
  await tid(page, 'message').filter({ hasText: 'Installed' }).waitFor({ timeout });
  assert.deepEqual(fs.readFileSync(path.join(work, 'installed', 'Built Sweep.sX')), fs.readFileSync(path.join(work, 'sweep.dlX')));
  assert.deepEqual(errors, []);
  await page.close();
});
