// Browser test of the figure viewer. Starts a program that shows figures (everything after "--"
// on the command line), reads the address it prints on standard error, and drives the system's
// Chromium through playwright-core against it:
// - a request without the token, with a wrong token or a foreign Host header gets 403;
// - the page lists the expected titles in order (--titles, separated by "|"; without it, the
//   titles that the analyser's console output implies);
// - a 3-D figure and a heatmap render: their plot holds saturated (non-grey) pixels;
//   screenshots of both go to --screenshots;
// - the list is grouped by stage (somas, extensions, connections, trees), open groups for 20
//   figures or fewer, and the filter box keeps the figures whose titles hold its text;
// - every axis has a title with its unit (micrometres: the run's parameter file sets
//   voxel_size), rows run downwards in 2-D images, and label maps are drawn with the label
//   colours on a black background;
// - closing one figure removes it; "Close all" ends the program with exit status 0 within a
//   few seconds; so do closing the page and SIGTERM (in runs of their own);
// - the figures.html that the run saved in its output_dir opens from the file with the
//   network off and shows the same figures (screenshot figures-html.png).
// Exits 77 (skipped) when Chromium is not on PATH.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { checkCounter, chromiumLauncher, saturatedPixels } from './chromium.mjs';

const args = process.argv.slice(2);
const dash = args.indexOf('--');
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 && (dash < 0 || at < dash) ? args[at + 1] : undefined;
};
const command = dash >= 0 ? args.slice(dash + 1) : [];
const depsDir = option('--deps');
const shotsDir = option('--screenshots');
const givenTitles = option('--titles');
const cwd = option('--cwd') || process.cwd();
if (!depsDir || !shotsDir || command.length === 0) {
  console.error('usage: viewer_test.mjs --deps DIR --screenshots DIR [--titles A|B] [--cwd DIR] -- PROGRAM ARGS...');
  process.exit(2);
}

// The titles a run of the analyser with figures builds, from its console output: one figure
// per soma and two projections; one per extension and a projection; then, after each
// connection phase, one per soma with direct extensions (those attached in the soma-to-extension
// phase, in that order) and the summary projection when there was one.
function titlesFromConsole(text) {
  const lines = text.split('\n');
  const stage = (name) => {
    const start = lines.indexOf(`--- ${name}`);
    if (start < 0) throw new Error(`no stage "${name}" in the console output`);
    const end = lines.findIndex((line, k) => k > start && line.startsWith('--- '));
    return lines.slice(start + 1, end < 0 ? lines.length : end);
  };
  const count = (name) => Number(/^ {4}n = (\d+)$/.exec(stage(name).find((l) => /^ {4}n = /.test(l)))[1]);
  const somas = count('Soma Detection');
  const extensions = count('Extension Detection');
  const direct = new Map();
  for (const line of stage('Soma <-> Extension')) {
    const made = /^ {4}Soma\.(\d+) <-\?-> Ext\.(\d+)\(\d+\): Made$/.exec(line);
    if (made) direct.set(Number(made[1]), [...(direct.get(Number(made[1])) || []), made[2]]);
  }
  const titles = [];
  for (let uid = 1; uid <= somas; uid += 1) titles.push(`Soma.${uid}`);
  titles.push('Soma Influencess', 'Soma Distances');
  for (let uid = 1; uid <= extensions; uid += 1) titles.push(`Extension.${uid}`);
  titles.push('Extensions Extremities');
  const attached = [...direct.keys()].sort((a, b) => a - b)
    .map((uid) => `Soma.${uid} + Ext.(${direct.get(uid).join(', ')}${direct.get(uid).length === 1 ? ',' : ''})`);
  for (let phase = 0; phase < 2; phase += 1)
    if (attached.length > 0) titles.push(...attached, 'Somas + Extensions');
  return titles;
}

const launchChromium = chromiumLauncher('viewer_browser', depsDir);
const { check, counts } = checkCounter();

const withTimeout = (promise, ms, what) => Promise.race([
  promise,
  new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)),
]);

// The program under test, without a display so that it opens no browser of its own.
function startProgram() {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.GLIALINK_VIEWER_PORT;
  const child = spawn(command[0], command.slice(1), { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (chunk) => { run.stdout += chunk; });
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  run.address = new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      run.stderr += chunk;
      const match = /^Figures: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32}))$/m.exec(run.stderr);
      if (match) resolve({ url: match[1], port: Number(match[2]), token: match[3] });
    });
    child.on('exit', () => reject(new Error(`program ended before showing figures:\n${run.stderr}`)));
  });
  return run;
}

async function endsWithStatusZero(run, ms, what) {
  const start = Date.now();
  const { code, signal } = await withTimeout(run.exited, ms, what);
  const seconds = (Date.now() - start) / 1000;
  check(code === 0 && signal === null, `${what}: exit status 0 (${code}, ${signal}) in ${seconds.toFixed(1)} s`);
  return seconds;
}

function get(port, pathAndQuery, host) {
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: '127.0.0.1', port, path: pathAndQuery, headers: { Host: host || `127.0.0.1:${port}` } },
      (response) => {
        response.resume();
        response.on('end', () => resolve(response.statusCode));
      });
    request.on('error', reject);
    request.end();
  });
}

let browser;
let exitCode = 1;
const runs = [];
try {
  const main = startProgram();
  runs.push(main);
  const { url, port, token } = await withTimeout(main.address, 120000, 'the viewer address');
  check(true, `viewer listening at 127.0.0.1:${port}`);

  check(await get(port, '/') === 403, 'no token: 403');
  check(await get(port, '/api/figures') === 403, 'figure data without a token: 403');
  check(await get(port, `/?token=${'0'.repeat(32)}`) === 403, 'wrong token: 403');
  check(await get(port, `/?token=${token}`, `evil.example:${port}`) === 403, 'foreign Host: 403');
  check(await get(port, `/?token=${token}`, `localhost:${port}`) === 200, 'localhost Host: 200');
  check(await get(port, `/etc/passwd?token=${token}`) === 404, 'no files served');

  browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await page.goto(url);

  await page.waitForSelector('#figure-list li', { timeout: 30000 });
  const titles = await page.$$eval('#figure-list li .show', (buttons) => buttons.map((b) => b.textContent));
  const expectedTitles = givenTitles !== undefined ? givenTitles.split('|') : titlesFromConsole(main.stdout);
  check(JSON.stringify(titles) === JSON.stringify(expectedTitles),
    `titles in order: ${JSON.stringify(titles)}`);

  // Grouped by stage, in the order of the run, each group open (none has more than 20).
  const groups = await page.$$eval('#figure-list details.stage', (ds) => ds.map((d) => ({
    stage: d.dataset.stage, open: d.open, summary: d.querySelector('summary').textContent,
    titles: [...d.querySelectorAll('li .show')].map((b) => b.textContent),
  })));
  const order = ['somas', 'extensions', 'connections', 'trees'];
  check(groups.length >= 2 && groups.every((g, k) => k === 0 || order.indexOf(groups[k - 1].stage) < order.indexOf(g.stage)),
    `groups by stage in order: ${JSON.stringify(groups.map((g) => g.stage))}`);
  check(groups.every((g) => g.open && g.summary.endsWith(`(${g.titles.length})`)),
    `groups open with their counts: ${JSON.stringify(groups.map((g) => g.summary))}`);
  check(groups[0].stage === 'somas' && groups[0].titles.every((t) => t.startsWith('Soma')),
    'the somas group holds the soma figures');
  check(groups.some((g) => g.stage === 'extensions' && g.titles.includes('Extension.1')),
    'the extensions group holds Extension.1');
  await page.fill('#filter', 'extension.1');
  const filtered = await page.$$eval('#figure-list li .show', (bs) => bs.map((b) => b.textContent));
  check(filtered.length > 0 && filtered.every((t) => t.toLowerCase().includes('extension.1')),
    `the filter keeps matching titles: ${JSON.stringify(filtered)}`);
  await page.fill('#filter', '');
  check((await page.$$eval('#figure-list li', (lis) => lis.length)) === titles.length,
    'an empty filter shows every figure again');

  fs.mkdirSync(shotsDir, { recursive: true });
  const items = await page.$$eval('#figure-list li', (lis) => lis.map((li) => ({ index: li.dataset.index, kind: li.dataset.kind })));
  const firstOf = (kind) => items.find((item) => item.kind === kind);
  for (const [kind, file] of [['axes3d', 'viewer-soma.png'], ['matrix', 'viewer-heatmap.png']]) {
    const item = firstOf(kind);
    if (!item) {
      check(false, `a ${kind} figure is listed`);
      continue;
    }
    await page.click(`#figure-list li[data-index="${item.index}"] .show`);
    await page.waitForSelector(`#plot[data-rendered="${item.index}"]`, { timeout: 30000 });
    await page.waitForTimeout(500);  // the WebGL scene draws on the next frames
    const png = await page.locator('#plot').screenshot({ path: path.join(shotsDir, file) });
    const count = await saturatedPixels(page, png);
    check(count > 50, `${kind} figure renders (${count} coloured pixels; ${file})`);
  }
  // Axis titles with their unit; rows downwards.
  const layoutOf = async (index) => {
    await page.click(`#figure-list li[data-index="${index}"] .show`);
    await page.waitForSelector(`#plot[data-rendered="${index}"]`, { timeout: 30000 });
    return page.evaluate(() => {
      const p = document.getElementById('plot');
      const l = p.layout;
      const t = (a) => (a && a.title ? a.title.text : null);
      return {
        // Rows downwards: the axis range runs from the last row (bottom) to the first (top).
        x: t(l.xaxis), y: t(l.yaxis), reversed: l.yaxis ? l.yaxis.range[0] > l.yaxis.range[1] : null,
        scene: l.scene ? [t(l.scene.xaxis), t(l.scene.yaxis), t(l.scene.zaxis)] : null,
        colorscale: p.data[0].colorscale, showscale: p.data[0].showscale,
      };
    });
  };
  const scene = await layoutOf(firstOf('axes3d').index);
  check(JSON.stringify(scene.scene) === JSON.stringify(['depth (\u00b5m)', 'row (\u00b5m)', 'column (\u00b5m)']),
    `3-D axis titles with units: ${JSON.stringify(scene.scene)}`);
  const heat = await layoutOf(firstOf('matrix').index);
  check(heat.x === 'column (\u00b5m)' && heat.y === 'row (\u00b5m)' && heat.reversed === true,
    `image axis titles with units, rows downwards: ${heat.x} / ${heat.y} / ${heat.reversed}`);
  // A label map: the label colours, label 0 black.
  const labelsAt = titles.indexOf('Somas + Extensions') >= 0 ? titles.indexOf('Somas + Extensions')
    : titles.indexOf('Soma Influencess');
  const labelItem = items[labelsAt];
  const labels = await layoutOf(labelItem.index);
  check(Array.isArray(labels.colorscale) && labels.colorscale[0][1] === '#000000' && labels.showscale === false,
    `label map with a categorical scale, background black: ${JSON.stringify((labels.colorscale || []).slice(0, 4))}`);
  await page.waitForTimeout(300);
  const labelPng = await page.locator('#plot').screenshot({ path: path.join(shotsDir, 'viewer-labels.png') });
  const labelColours = await page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
    const seen = new Map();
    let black = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 0) black += 1;
      const key = `${data[i]},${data[i + 1]},${data[i + 2]}`;
      seen.set(key, (seen.get(key) || 0) + 1);
    }
    const palette = ['230,25,75', '60,180,75', '255,225,25', '67,99,216', '245,130,49', '145,30,180'];
    return { black, colours: palette.filter((p) => (seen.get(p) || 0) > 20).length };
  }, labelPng.toString('base64'));
  check(labelColours.black > 1000 && labelColours.colours >= 2,
    `label map pixels: ${labelColours.black} black, ${labelColours.colours} label colours (viewer-labels.png)`);

  // Showing one 3-D figure after another leaves one scene's canvases in the page.
  const scenes = items.filter((item) => item.kind === 'axes3d');
  const canvases = [];
  for (const item of scenes.slice(0, 2)) {
    await page.click(`#figure-list li[data-index="${item.index}"] .show`);
    await page.waitForSelector(`#plot[data-rendered="${item.index}"]`, { timeout: 30000 });
    canvases.push(await page.locator('canvas').count());
  }
  check(canvases.length === 2 && canvases[0] === canvases[1] && canvases[0] > 0,
    `one 3-D plot alive at a time (canvases ${JSON.stringify(canvases)})`);

  const last = items[items.length - 1];
  await page.click(`#figure-list li[data-index="${last.index}"] .close`);
  await page.waitForFunction((n) => document.querySelectorAll('#figure-list li').length === n,
    items.length - 1, { timeout: 10000 });
  check(true, 'closing a figure removes it from the list');

  await page.click('#close-all');
  const seconds = await endsWithStatusZero(main, 10000, '"Close all" ends the program');
  check(seconds < 5, `"Close all" ends it within a few seconds (${seconds.toFixed(1)} s)`);
  check(pageErrors.length === 0, `no page errors ${JSON.stringify(pageErrors)}`);
  check(!/Figures:/.test(main.stdout), 'nothing of the viewer on standard output');

  // The saved page, from the file, with the network off: the same figures, drawn.
  const savedPath = path.join(cwd, 'out', 'figures.html');
  check(fs.existsSync(savedPath), `the run saved ${savedPath}`);
  const offline = await browser.newContext({ offline: true, viewport: { width: 1200, height: 800 } });
  const requests = [];
  offline.on('request', (r) => { if (!r.url().startsWith('file:')) requests.push(r.url()); });
  const savedPage = await offline.newPage();
  const savedErrors = [];
  savedPage.on('pageerror', (error) => savedErrors.push(String(error)));
  await savedPage.goto(`file://${savedPath}`);
  await savedPage.waitForSelector('#figure-list li', { timeout: 30000 });
  const savedTitles = await savedPage.$$eval('#figure-list li .show', (bs) => bs.map((b) => b.textContent));
  check(JSON.stringify(savedTitles) === JSON.stringify(titles), `figures.html lists the same figures (${savedTitles.length})`);
  check((await savedPage.$$('#figure-list .close')).length === 0, 'figures.html has nothing to close');
  const savedItems = await savedPage.$$eval('#figure-list li', (lis) => lis.map((li) => ({ index: li.dataset.index, kind: li.dataset.kind })));
  for (const [kind, file] of [['axes3d', 'figures-html.png'], ['matrix', 'figures-html-heatmap.png']]) {
    const item = savedItems.find((i) => i.kind === kind);
    await savedPage.click(`#figure-list li[data-index="${item.index}"] .show`);
    await savedPage.waitForSelector(`#plot[data-rendered="${item.index}"]`, { timeout: 30000 });
    await savedPage.waitForTimeout(500);
    const png = await savedPage.screenshot({ path: path.join(shotsDir, file) });
    const count = await saturatedPixels(savedPage, png);
    check(count > 50, `figures.html draws a ${kind} figure offline (${count} coloured pixels; ${file})`);
  }
  check(requests.length === 0 && savedErrors.length === 0,
    `figures.html needs no network and has no errors ${JSON.stringify([requests, savedErrors])}`);
  await offline.close();

  // A stage of more than 20 figures starts collapsed, the others open; the filter opens it.
  // The saved page with its extension figures repeated to 25 shows it.
  const html = fs.readFileSync(savedPath, 'utf8');
  const open = '<script type="application/json" id="glialink-figures">';
  const start = html.indexOf(open) + open.length;
  const end = html.indexOf('</script>', start);
  const figureSet = JSON.parse(html.slice(start, end).replaceAll('<\\/', '</'));
  const one = figureSet.index.find((f) => f.stage === 'extensions');
  for (let k = 0; k < 25; k += 1) {
    figureSet.index.push({ ...one, index: figureSet.figures.length, title: `Copy.${k}` });
    figureSet.figures.push({ ...figureSet.figures[one.index], title: `Copy.${k}` });
  }
  const manyPath = path.join(path.dirname(savedPath), 'figures-many.html');
  fs.writeFileSync(manyPath, html.slice(0, start) + JSON.stringify(figureSet).replaceAll('</', '<\\/') + html.slice(end));
  const many = await browser.newContext({ offline: true });
  const manyPage = await many.newPage();
  await manyPage.goto(`file://${manyPath}`);
  await manyPage.waitForSelector('#figure-list details.stage', { timeout: 30000 });
  const openness = await manyPage.$$eval('#figure-list details.stage', (ds) => ds.map((d) => [d.dataset.stage, d.open]));
  check(JSON.stringify(openness) === JSON.stringify([['somas', true], ['extensions', false], ['connections', true], ['trees', true]]),
    `a stage of more than 20 figures starts collapsed: ${JSON.stringify(openness)}`);
  await manyPage.fill('#filter', 'copy.2');
  const found = await manyPage.$$eval('#figure-list details.stage', (ds) => ds.map((d) => [d.dataset.stage, d.open,
    [...d.querySelectorAll('li .show')].map((b) => b.textContent)]));
  check(found.length === 1 && found[0][1] && JSON.stringify(found[0][2]) === JSON.stringify(['Copy.2', 'Copy.20', 'Copy.21', 'Copy.22', 'Copy.23', 'Copy.24']),
    `filtering opens the collapsed stage on its matches: ${JSON.stringify(found)}`);
  await manyPage.screenshot({ path: path.join(shotsDir, 'figures-many.png') });
  await many.close();
  fs.rmSync(manyPath);

  // Closing the page ends the run once the page has not come back for a few seconds.
  const closing = startProgram();
  runs.push(closing);
  const second = await withTimeout(closing.address, 120000, 'the second viewer address');
  const other = await browser.newPage();
  await other.goto(second.url);
  await other.waitForSelector('#figure-list li', { timeout: 30000 });
  await other.close({ runBeforeUnload: true });
  await endsWithStatusZero(closing, 15000, 'closing the page ends the program');

  // SIGTERM ends it cleanly too.
  const terminated = startProgram();
  runs.push(terminated);
  await withTimeout(terminated.address, 120000, 'the third viewer address');
  terminated.child.kill('SIGTERM');
  await endsWithStatusZero(terminated, 5000, 'SIGTERM ends the program');
  exitCode = counts.failed === 0 ? 0 : 1;
} catch (error) {
  counts.failed += 1;
  console.log(`FAILED: ${error.message}`);
  for (const run of runs) console.log(run.stderr);
} finally {
  if (browser) await browser.close().catch(() => {});
  for (const { child } of runs)
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}
console.log(`${counts.passed} passed, ${counts.failed} failed`);
process.exit(exitCode);
