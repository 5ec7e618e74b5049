// The studio as an instrument, driven in headless Chromium against a real `dlx studio`: listening
// to the echo while Feedback and then OUT's level move (the stream the page heard is `dlx render`
// with the same timed changes, bit for bit, the setting taken without a rebuild), undo of a deleted wire, the prompt before unsaved work is dropped, New
// under a fresh id, the microphone as a source, reinstalling, a sweep drawn to 20 kHz, and a second studio on a used port.
//
//   MORVANE_DLX=build/ci/dlx/dlx node --test dlx/studio/web/e2e/
//
// MORVANE_SCREENSHOTS=DIR writes the listen view and the stereo render view there.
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
const shots = process.env.MORVANE_SCREENSHOTS && path.resolve(process.env.MORVANE_SCREENSHOTS);
const timeout = 20000;

if (!dlx) throw new Error('MORVANE_DLX must name the dlx executable');

let browser;
let work;
const servers = [];

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-instrument-'));
  for (const f of fs.readdirSync(examplesDir).filter((n) => n.endsWith('.json')))
    fs.copyFileSync(path.join(examplesDir, f), path.join(work, f));
  browser = await chromium.launch({
    executablePath: process.env.MORVANE_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--autoplay-policy=no-user-gesture-required', '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream'],
  });
});

after(async () => {
  await browser?.close();
  for (const s of servers) s.kill();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

function startStudio(file, port = 0) {
  const server = spawn(dlx, ['studio', path.join(work, file), '--port', String(port), '--install-dir', path.join(work, 'installed')],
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

const tid = (page, id) => page.locator(`[data-testid="${id}"]`);

async function openPage(url, viewport = { width: 1440, height: 900 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.locator('[data-testid=check-status][data-state=ok]').waitFor({ timeout });
  return { page, errors };
}

async function waitFor(page, fn, arg) {
  await page.waitForFunction(fn, arg, { timeout });
}

// The frames of a 32-bit float WAV: the data chunk, wherever it is.
function floatFrames(bytes) {
  const buffer = Buffer.from(bytes);
  let at = 12;
  while (at + 8 <= buffer.length) {
    const id = buffer.toString('ascii', at, at + 4);
    const size = buffer.readUInt32LE(at + 4);
    if (id === 'data') return new Float32Array(buffer.buffer.slice(buffer.byteOffset + at + 8, buffer.byteOffset + at + 8 + size));
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

test('listening to the echo while Feedback and a setting move: the stream is the render with the same changes', async () => {
  const url = await startStudio('echo.json');
  const { page, errors } = await openPage(url);
  await tid(page, 'listen-length').fill('4');
  await tid(page, 'listen-toggle').click();
  const panel = tid(page, 'listen-panel');
  await panel.and(page.locator('[data-state=running]')).waitFor({ timeout });
  await waitFor(page, () => Number(document.querySelector('[data-testid=listen-panel]').dataset.frames) > 16384);
  // The impulse's echoes are heard: the meter moves.
  await waitFor(page, () => document.querySelector('[data-testid=listen-meter]').dataset.db !== '-inf');

  await tid(page, 'tab-parameters').click();
  await tid(page, 'parameter-1-slider').fill('0.85');
  await waitFor(page, () => document.querySelector('[data-testid=listen-panel]').dataset.lastChangeFrame !== '');
  const landed = Number(await panel.getAttribute('data-last-change-frame'));
  // A setting no parameter drives (OUT's level) reaches the same instance, without a rebuild.
  await tid(page, 'module-out').locator('.module-title').click();
  await tid(page, 'module-panel').and(page.locator('[data-module="out"]')).waitFor({ timeout });
  await tid(page, 'setting-level-1-slider').fill('0.5');
  await waitFor(page, () => document.querySelector('[data-testid=listen-panel]').dataset.lastChange === 'module');
  const settingLanded = Number(await panel.getAttribute('data-last-change-frame'));
  if (shots) await page.screenshot({ path: path.join(shots, 'studio-listen.png') });
  // The whole loop once: the echoes after the change are in it.
  await waitFor(page, (n) => Number(document.querySelector('[data-testid=listen-panel]').dataset.frames) >= n,
    4 * Number(await panel.getAttribute('data-rate')));
  const id = await panel.getAttribute('data-session');
  const rate = Number(await panel.getAttribute('data-rate'));
  const block = Number(await panel.getAttribute('data-block'));
  const changes = await (await fetch(new URL(`api/listen/changes?id=${id}`, url))).json();
  await tid(page, 'listen-toggle').click();
  await tid(page, 'listen-heard').waitFor({ timeout });
  const heardBytes = await page.evaluate(async () => {
    const a = document.querySelector('[data-testid=listen-heard]');
    return [...new Uint8Array(await (await fetch(a.href)).arrayBuffer())];
  });

  // Each change reached the instance on the block the server named when it took it.
  assert.equal(changes.changes.length, 2, JSON.stringify(changes));
  const [change, setting] = changes.changes;
  assert.equal(change.parameter, 'Feedback');
  assert.equal(change.frame, landed);
  assert.equal(change.frame % block, 0);
  assert.deepEqual(setting, { frame: settingLanded, module: 1, setting: 0, value: 0.5 });
  assert.equal(setting.frame % block, 0);
  assert.ok(settingLanded < 4 * rate, `the setting landed at ${settingLanded}`);

  const list = path.join(work, 'changes.json');
  fs.writeFileSync(list, JSON.stringify(changes.changes));
  const offline = path.join(work, 'offline.wav');
  const rendered = spawnSync(dlx, ['render', path.join(work, 'echo.json'), '--signal', 'impulse', '--length', '4',
    '-r', String(rate), '--changes', list, '-o', offline, '-q'], { encoding: 'utf8' });
  assert.equal(rendered.status, 0, rendered.stderr);
  const heard = floatFrames(heardBytes);
  const expected = floatFrames(fs.readFileSync(offline));
  const frames = Math.min(heard.length, 4 * rate);
  assert.ok(frames === 4 * rate, `heard ${frames} frames`);
  let firstDifference = -1;
  const a = new Uint32Array(heard.buffer, heard.byteOffset, frames);
  const b = new Uint32Array(expected.buffer, expected.byteOffset, frames);
  for (let i = 0; i < frames && firstDifference < 0; ++i) if (a[i] !== b[i]) firstDifference = i;
  assert.equal(firstDifference, -1, `the stream differs from the render at frame ${firstDifference}`);
  // And each change is in what was heard: Feedback alone changes the render from its frame on,
  // and the stream is that render up to the setting's frame and differs from it after.
  const plain = path.join(work, 'plain.wav');
  assert.equal(spawnSync(dlx, ['render', path.join(work, 'echo.json'), '--signal', 'impulse', '--length', '4',
    '-r', String(rate), '-o', plain, '-q']).status, 0);
  const unchanged = new Uint32Array(floatFrames(fs.readFileSync(plain)).buffer);
  fs.writeFileSync(list, JSON.stringify([change]));
  const feedbackOnly = path.join(work, 'feedback-only.wav');
  assert.equal(spawnSync(dlx, ['render', path.join(work, 'echo.json'), '--signal', 'impulse', '--length', '4',
    '-r', String(rate), '--changes', list, '-o', feedbackOnly, '-q']).status, 0);
  const withoutSetting = new Uint32Array(floatFrames(fs.readFileSync(feedbackOnly)).buffer);
  assert.ok(withoutSetting.slice(0, landed).every((v, i) => v === unchanged[i]));
  assert.ok(withoutSetting.slice(landed, frames).some((v, i) => v !== unchanged[landed + i]), 'Feedback changed nothing');
  assert.ok(a.slice(0, settingLanded).every((v, i) => v === withoutSetting[i]));
  assert.ok(a.slice(settingLanded, frames).some((v, i) => v !== withoutSetting[settingLanded + i]),
    'the setting changed nothing');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the microphone as the source: what was heard is the render of what it gave', async () => {
  const url = await startStudio('echo.json');
  const { page, errors } = await openPage(url);
  await tid(page, 'listen-signal').selectOption('microphone');
  await tid(page, 'listen-toggle').click();
  const panel = tid(page, 'listen-panel');
  await panel.and(page.locator('[data-state=running]')).waitFor({ timeout });
  // The fake device's tone, through the echo, comes back.
  await waitFor(page, () => Number(document.querySelector('[data-testid=listen-panel]').dataset.frames) > 24000);
  await waitFor(page, () => document.querySelector('[data-testid=listen-meter]').dataset.db !== '-inf');
  const rate = Number(await panel.getAttribute('data-rate'));
  await tid(page, 'listen-toggle').click();
  await tid(page, 'listen-heard').waitFor({ timeout });
  await tid(page, 'listen-sent').waitFor({ timeout });
  const bytesOf = (id) => page.evaluate(async (testid) => {
    const a = document.querySelector(`[data-testid=${testid}]`);
    return [...new Uint8Array(await (await fetch(a.href)).arrayBuffer())];
  }, id);
  const heard = floatFrames(await bytesOf('listen-heard'));
  const given = path.join(work, 'microphone.wav');
  fs.writeFileSync(given, Buffer.from(await bytesOf('listen-sent')));
  const offline = path.join(work, 'microphone-rendered.wav');
  const rendered = spawnSync(dlx, ['render', path.join(work, 'echo.json'), '-i', given, '-r', String(rate), '-o', offline, '-q'],
    { encoding: 'utf8' });
  assert.equal(rendered.status, 0, rendered.stderr);
  const expected = floatFrames(fs.readFileSync(offline));
  assert.ok(heard.length > 24000 && heard.length <= expected.length, `heard ${heard.length}, gave ${expected.length}`);
  assert.ok(heard.some((v) => v !== 0), 'the microphone was heard');
  const a = new Uint32Array(heard.buffer, heard.byteOffset, heard.length);
  const b = new Uint32Array(expected.buffer, expected.byteOffset, heard.length);
  let firstDifference = -1;
  for (let i = 0; i < heard.length && firstDifference < 0; ++i) if (a[i] !== b[i]) firstDifference = i;
  assert.equal(firstDifference, -1, `the stream differs from the render of the input at frame ${firstDifference}`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('undo brings back a deleted wire; unsaved work is not dropped without asking', async () => {
  const url = await startStudio('echo.json');
  const { page, errors } = await openPage(url);
  const wires = await page.locator('.react-flow__edge').count();
  assert.equal(await tid(page, 'modified').getAttribute('data-modified'), 'false');
  const edge = page.locator('[data-id="wire-0"] path.react-flow__edge-path');
  const point = await edge.evaluate((p) => {
    const q = p.getPointAtLength(p.getTotalLength() * 0.1);
    const m = p.getScreenCTM();
    return { x: m.a * q.x + m.c * q.y + m.e, y: m.b * q.x + m.d * q.y + m.f };
  });
  await page.mouse.click(point.x, point.y);
  await page.locator('[data-id="wire-0"].selected').waitFor({ state: 'attached', timeout });
  await tid(page, 'remove-selected').click();
  assert.equal(await page.locator('.react-flow__edge').count(), wires - 1);
  assert.equal(await tid(page, 'modified').getAttribute('data-modified'), 'true');

  await page.locator('body').press('Control+z');
  await waitFor(page, (n) => document.querySelectorAll('.react-flow__edge').length === n, wires);
  assert.equal(await tid(page, 'modified').getAttribute('data-modified'), 'false');
  await tid(page, 'redo').click();
  assert.equal(await page.locator('.react-flow__edge').count(), wires - 1);

  // New asks first: refused, the edit stays; accepted, a fresh design under its own id.
  const asked = [];
  page.once('dialog', (d) => { asked.push(d.message()); d.dismiss(); });
  await tid(page, 'new-design').click();
  await waitFor(page, () => true);
  assert.match(asked[0] ?? '', /unsaved changes/);
  assert.equal(await page.locator('.react-flow__edge').count(), wires - 1);
  page.once('dialog', (d) => d.accept());
  await tid(page, 'new-design').click();
  await page.locator('[data-testid=header-effect]').waitFor({ timeout });
  await page.locator('[data-testid=check-status][data-state=ok]').waitFor({ timeout });
  const firstId = await tid(page, 'header-uniqueId').inputValue();
  assert.match(firstId, /^Mv..$/);
  assert.notEqual(firstId, 'MvNw');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'header-effect', 'the name to fill in');
  assert.equal(await tid(page, 'check-error').count(), 0, 'New starts green');

  // Leaving with unsaved changes asks too.
  await tid(page, 'header-effect').fill('Mine');
  await tid(page, 'header-effect').press('Enter');
  assert.equal(await tid(page, 'modified').getAttribute('data-modified'), 'true');
  // (The browser shows its own question when the page cancels the unload.)
  const cancelled = await page.evaluate(() => {
    const event = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.equal(cancelled, true, 'leaving with unsaved changes asks');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a list parameter made from scratch, and a driven setting shown as driven', async () => {
  const url = await startStudio('echo.json');
  const { page, errors } = await openPage(url);
  // The echo's time is the Time parameter's: no control that would do nothing, a link to it.
  await tid(page, 'module-echo').locator('.module-title').click();
  await tid(page, 'setting-time-driven').waitFor({ timeout });
  assert.equal(await tid(page, 'setting-time-slider').count(), 0);
  assert.equal(await tid(page, 'setting-time').isDisabled(), true);
  await tid(page, 'setting-time-driven-link').click();
  await tid(page, 'parameters-panel').waitFor({ timeout });

  // Dry again, from nothing: a list of two entries switching the echo's dry path.
  await tid(page, 'parameter-3-remove').click();
  await tid(page, 'parameter-new-name').fill('Dry');
  await tid(page, 'parameter-add').click();
  await tid(page, 'parameter-3-add-target').click();
  await tid(page, 'parameter-3-target-0-module').selectOption('echo');
  await tid(page, 'parameter-3-target-0-slot').selectOption('switch:dry');
  // A continuous value on a switch is flagged; as a list it is whole.
  await tid(page, 'parameter-3-target-0-continuous-switch').waitFor({ timeout });
  await page.locator('[data-testid="parameter-3-target-0"] + * button, [data-testid="parameter-3-target-0"] button').first().click();
  await tid(page, 'parameter-3-list').check();
  await tid(page, 'parameter-3-entries').fill('Off, On');
  await tid(page, 'parameter-3-entries').press('Enter');
  await tid(page, 'parameter-3-add-target').click();
  await tid(page, 'parameter-3-target-0-module').selectOption('echo');
  await tid(page, 'parameter-3-target-0-slot').selectOption('switch:dry');
  assert.equal(await tid(page, 'parameter-3-target-0-table-1').inputValue(), '1');
  await page.locator('[data-testid=check-status][data-state=ok]').waitFor({ timeout });
  await tid(page, 'parameter-3-entry').selectOption('On');
  await tid(page, 'parameter-3-display').filter({ hasText: /^On$/ }).waitFor({ timeout });
  // Beside each table value, what a host shows on that entry, as the plug-in itself says it.
  for (const [k, entry] of [[0, 'Off'], [1, 'On']]) {
    const display = tid(page, `parameter-3-target-0-table-${k}-display`);
    await display.filter({ hasText: /^[^…]/ }).waitFor({ timeout });
    const asked = await (await fetch(new URL('api/parameter', url), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Origin: new URL(url).origin },
      body: JSON.stringify({ design: JSON.parse(fs.readFileSync(path.join(work, 'echo.json'), 'utf8')), index: 3, text: entry }),
    })).json();
    assert.equal(await display.textContent(), asked.display);
  }
  await tid(page, 'save-name').fill('dry.json');
  await tid(page, 'save').click();
  await tid(page, 'message').filter({ hasText: 'Saved dry.json' }).waitFor({ timeout });
  for (const [json, out] of [['dry.json', 'dry.dlX'], ['echo.json', 'echo.dlX']])
    assert.equal(spawnSync(dlx, ['build', path.join(work, json), '-o', path.join(work, out)]).status, 0);
  assert.deepEqual(fs.readFileSync(path.join(work, 'dry.dlX')), fs.readFileSync(path.join(work, 'echo.dlX')));
  assert.deepEqual(errors, []);
  await page.close();
});

test('settings in their units, new modules that make sound, OUT inputs at unity when wired', async () => {
  const url = await startStudio('untitled.json');
  const { page, errors } = await openPage(url);
  const add = async (type, name) => {
    await tid(page, 'add-module-type').selectOption(type);
    await tid(page, 'add-module').click();
    await tid(page, 'module-name').fill(name);
    await tid(page, 'module-name').press('Enter');
    await tid(page, `module-${name}`).waitFor({ timeout });
  };
  await add('VCF', 'filter');
  assert.equal(await tid(page, 'setting-cutoff-unit').inputValue(), '2205', 'a VCF starts open, not at 0 Hz');
  await tid(page, 'setting-cutoff-unit').fill('441');
  await tid(page, 'setting-cutoff-unit').press('Enter');
  assert.equal(await tid(page, 'setting-cutoff').inputValue(), '0.02');
  await tid(page, 'setting-resonance-unit').fill('60');
  await tid(page, 'setting-resonance-unit').press('Enter');
  assert.equal(await tid(page, 'setting-resonance').inputValue(), '0.6');
  await add('LFO', 'lfo');
  assert.equal(await tid(page, 'setting-duty-cycle-unit').inputValue(), '50');
  await tid(page, 'setting-frequency-unit').fill('0.5');
  await tid(page, 'setting-frequency-unit').press('Enter');
  assert.equal(await tid(page, 'setting-frequency').inputValue(), '0.0005');

  // A second branch into OUT is heard at once: its level starts at unity.
  await page.locator('.react-flow__controls-fitview').click();
  await page.waitForTimeout(300);
  const a = await tid(page, 'pin-in-out-1').boundingBox();
  const b = await tid(page, 'pin-out-in-2').boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 12 });
  await page.mouse.up();
  await tid(page, 'module-out').locator('.module-title').click();
  assert.equal(await tid(page, 'setting-level-2-unit').inputValue(), '0');
  assert.equal(await tid(page, 'setting-level-2').inputValue(), '0.25');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the patch: an added module in view, copy and paste, F to fit', async () => {
  const url = await startStudio('sweep.json');
  const { page, errors } = await openPage(url);
  const inside = async (name) => {
    const patch = await tid(page, 'patch').boundingBox();
    const box = await tid(page, `module-${name}`).boundingBox();
    return box && box.x >= patch.x && box.y >= patch.y && box.x + box.width <= patch.x + patch.width &&
      box.y + box.height <= patch.y + patch.height;
  };
  await tid(page, 'add-module-type').selectOption('VCA');
  await tid(page, 'add-module').click();
  await tid(page, 'module-vca').waitFor({ timeout });
  // The view fits once the new box is measured, which a loaded machine may take a while to do.
  const settled = async (names) => {
    for (let t = 0; t < 50; t++) {
      let all = true;
      for (const name of names) all = all && await inside(name);
      if (all) return true;
      await page.waitForTimeout(100);
    }
    return false;
  };
  assert.ok(await settled(['vca']), 'the added module is in view');
  // Edits closer together than 400 ms are one step of undo: the paste below is a step of its own.
  await page.waitForTimeout(500);

  await tid(page, 'module-filter').locator('.module-title').click();
  await page.keyboard.press('Control+c');
  await page.keyboard.press('Control+v');
  await tid(page, 'module-filter 2').waitFor({ timeout });
  await page.locator('[data-testid=check-status][data-state=ok]').waitFor({ timeout });
  await page.keyboard.press('Control+z');
  await tid(page, 'module-filter 2').waitFor({ state: 'detached', timeout });

  // Zoomed far in, F brings every module back into view.
  const pane = await tid(page, 'patch').boundingBox();
  await page.mouse.move(pane.x + pane.width / 2, pane.y + pane.height / 2);
  for (let i = 0; i < 6; ++i) await page.mouse.wheel(0, -400);
  await page.waitForTimeout(200);
  await tid(page, 'tab-design').click();
  await page.locator('body').press('f');
  assert.ok(await settled(['in', 'out', 'filter', 'lfo', 'vca']), 'every module in view after F');
  assert.deepEqual(errors, []);
  await page.close();
});

test('reinstall asks before replacing, then replaces, in each format', async () => {
  const url = await startStudio('tremolo.json');
  const { page, errors } = await openPage(url);
  await tid(page, 'install-name').fill('Again');
  await tid(page, 'install').click();
  await tid(page, 'message').filter({ hasText: 'Installed' }).waitFor({ timeout });
  const installed = path.join(work, 'installed', 'Again.sX');
  fs.writeFileSync(installed, 'stale');

  page.once('dialog', (d) => d.dismiss());
  await tid(page, 'install').click();
  await tid(page, 'message').filter({ hasText: 'left as it was' }).waitFor({ timeout });
  assert.equal(fs.readFileSync(installed, 'utf8'), 'stale');

  let question = '';
  page.once('dialog', (d) => { question = d.message(); d.accept(); });
  await tid(page, 'install').click();
  await tid(page, 'message').filter({ hasText: 'Installed' }).waitFor({ timeout });
  assert.match(question, /Replace it/);
  assert.doesNotMatch(question, /force/);
  assert.notEqual(fs.readFileSync(installed, 'utf8'), 'stale');

  // LV2 and CLAP as well: the same question before a second install replaces.
  for (const [format, made, design] of [['lv2', 'Again.lv2', 'Again.lv2/Again.sX'], ['clap', 'Again.clap', 'Again.claX']]) {
    await tid(page, 'install-format').selectOption(format);
    await tid(page, 'install').click();
    await tid(page, 'message').filter({ hasText: `Installed ${path.join(work, 'installed', made)}` }).waitFor({ timeout });
    const kept = path.join(work, 'installed', design);
    assert.ok(fs.existsSync(kept), `${format}: ${kept}`);
    fs.writeFileSync(kept, 'stale');
    let asked = '';
    page.once('dialog', (d) => { asked = d.message(); d.accept(); });
    await tid(page, 'install').click();
    // The message already says Installed: wait for the file itself.
    for (let t = 0; t < 200 && fs.readFileSync(kept, 'utf8') === 'stale'; t++) await page.waitForTimeout(100);
    assert.notEqual(fs.readFileSync(kept, 'utf8'), 'stale', `${format} replaced`);
    assert.match(asked, new RegExp(`${made.replace('.', '\\.')} is already installed`));
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('a sweep to 20 kHz is drawn to 20 kHz', async () => {
  const url = await startStudio('untitled.json');
  const { page, errors } = await openPage(url);
  await tid(page, 'render-signal').selectOption('sweep');
  await tid(page, 'render-length').fill('2');
  await tid(page, 'render-button').click();
  const wave = tid(page, 'waveform').and(page.locator('[data-drawn=true]'));
  await wave.waitFor({ timeout: 60000 });
  assert.equal(await tid(page, 'waveform').getAttribute('data-rate'), '48000');
  await page.waitForTimeout(500);
  // The spectrogram's rows run from half the rate at the top down to 0 Hz: in the sweep's last
  // columns the brightest row must be near 20 kHz, not folded down.
  const top = await page.evaluate(() => {
    const host = document.querySelector('[data-testid=spectrogram]');
    const roots = [host, ...[...host.querySelectorAll('*')].map((e) => e.shadowRoot).filter(Boolean)];
    const canvases = roots.flatMap((r) => [...r.querySelectorAll('canvas')]).filter((c) => c.width > 100 && c.height > 50);
    const canvas = canvases.sort((x, y) => y.width * y.height - x.width * x.height)[0];
    const { width, height } = canvas;
    const data = canvas.getContext('2d').getImageData(Math.floor(width * 0.9), 0, Math.floor(width * 0.05), height).data;
    const columns = Math.floor(width * 0.05);
    let best = -1;
    let bestRow = 0;
    for (let y = 0; y < height; ++y) {
      let sum = 0;
      for (let x = 0; x < columns; ++x) {
        const i = (y * columns + x) * 4;
        sum += data[i] + data[i + 1] + data[i + 2];
      }
      if (sum > best) { best = sum; bestRow = y; }
    }
    return { hz: (1 - bestRow / height) * 24000, height };
  });
  assert.ok(top.hz > 17000, `the sweep's end is drawn at ${top.hz.toFixed(0)} Hz`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the render view of a stereo design: a lane and a level per channel, A/B with dry, loop, in sight', async () => {
  const url = await startStudio('stereo.json');
  const { page, errors } = await openPage(url);
  await tid(page, 'render-signal').selectOption('impulse');
  await tid(page, 'render-length').fill('0.1');
  await tid(page, 'render-button').click();
  await tid(page, 'waveform').and(page.locator('[data-drawn=true]')).waitFor({ timeout: 60000 });
  assert.equal(await tid(page, 'waveform').getAttribute('data-lanes'), '2');
  await tid(page, 'render-level-1').waitFor({ timeout });
  // Each side's peak is what the decoded file holds, in dBFS.
  const peaks = await page.evaluate(async () => {
    const audio = document.querySelector('[data-testid=render-audio]');
    const decoded = await new OfflineAudioContext(2, 1, 48000).decodeAudioData(await (await fetch(audio.src)).arrayBuffer());
    return [0, 1].map((c) => 20 * Math.log10(Math.max(...decoded.getChannelData(c).map(Math.abs))));
  });
  for (const c of [0, 1]) {
    const shown = Number(await tid(page, `render-level-${c}`).getAttribute('data-peak-db'));
    assert.ok(Math.abs(shown - peaks[c]) < 0.01, `channel ${c}: shown ${shown}, file ${peaks[c]}`);
  }
  const processed = await tid(page, 'render-audio').getAttribute('src');
  await tid(page, 'render-ab-dry').click();
  assert.notEqual(await tid(page, 'render-audio').getAttribute('src'), processed);
  await tid(page, 'render-ab-processed').click();
  assert.equal(await tid(page, 'render-audio').getAttribute('src'), processed);
  await tid(page, 'render-loop').check();
  assert.equal(await tid(page, 'render-audio').evaluate((a) => a.loop), true);
  const box = await tid(page, 'spectrogram').boundingBox();
  assert.ok(box.y + box.height <= 900, `the render view ends at ${box.y + box.height} px, below the window`);
  if (shots) {
    await page.screenshot({ path: path.join(shots, 'studio-render-stereo.png') });
    await page.locator('.react-flow__controls-fitview').click();
    await page.waitForTimeout(300);
    await tid(page, 'patch').or(page.locator('.patch')).first().screenshot({ path: path.join(shots, 'studio-patch-stereo.png') });
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('a second studio on a port in use is refused', async () => {
  const url = await startStudio('echo.json');
  const port = new URL(url).port;
  const second = spawnSync(dlx, ['studio', path.join(work, 'sweep.json'), '--port', port], { encoding: 'utf8', timeout: 10000 });
  assert.equal(second.status, 1, second.stderr);
  assert.match(second.stderr, /in use/);
  const design = await (await fetch(new URL('api/design', url))).json();
  assert.equal(design.file, 'echo.json', 'the first studio still answers alone');
});
