// Browser test of report.html: the system's Chromium, driven by playwright-core (installed for
// the viewer's browser test), opens the page from the file system with every network request
// refused, so that it must be self-contained, and checks
// - no script error, and the page says it rendered;
// - the summary and one table row per soma of somas.csv;
// - the Sholl plot, the projection, the 3-D cell and the histogram render: each plot holds
//   saturated (non-grey) pixels; screenshots of the page and of each plot go to --screenshots;
// - a click on a column's header sorts the rows by it, a second click the other way;
// - another cell can be chosen for the 3-D view;
// - the projection's axes are in micrometres, with a scale bar;
// - the gallery holds one panel per soma, each drawn (its image has a size and coloured
//   pixels), captioned with its flags and linked to its row of the table; a click on a panel
//   of a cell with processes shows that cell in 3-D.
// usage: report_test.mjs --deps DIR --screenshots DIR --report FILE --somas FILE
// Exits 77 (skipped) when Chromium is not on PATH.
import fs from 'node:fs';
import path from 'node:path';

import { checkCounter, chromiumLauncher, openOfflinePage, saturatedPixels } from '../../feedback/browser/chromium.mjs';

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const depsDir = option('--deps');
const shotsDir = option('--screenshots');
const reportFile = option('--report');
const somasFile = option('--somas');
if (!depsDir || !shotsDir || !reportFile || !somasFile) {
  console.error('usage: report_test.mjs --deps DIR --screenshots DIR --report FILE --somas FILE');
  process.exit(2);
}

const launchChromium = chromiumLauncher('report_browser', depsDir);
const { check, counts } = checkCounter();

const somaLines = fs.readFileSync(somasFile, 'utf8').split('\n').filter((l) => l.length > 0);
const somaHeader = somaLines[0].split(',');
const somaRows = somaLines.slice(1).map((l) => l.split(','));

let browser;
try {
  browser = await launchChromium();
  const { page, requests, pageErrors } = await openOfflinePage(browser, reportFile);
  check(pageErrors.length === 0, `no script error ${JSON.stringify(pageErrors)}`);
  check(requests.length === 0, `no request beyond the file ${JSON.stringify(requests)}`);

  const summary = await page.textContent('#summary');
  check(summary.includes('analysed block') && summary.includes('somas'), 'the summary lists the run and its counts');
  const headers = await page.$$eval('#soma-table th', (ths) => ths.map((th) => th.textContent));
  check(JSON.stringify(headers) === JSON.stringify(somaHeader), 'the table has the columns of somas.csv');
  const column = (name) => page.$$eval(`#soma-table tbody tr`, (trs, k) => trs.map((tr) => tr.cells[k].textContent),
    somaHeader.indexOf(name));
  check(JSON.stringify(await column('uid')) === JSON.stringify(somaRows.map((r) => r[0])),
    `one row per soma, in uid order (${somaRows.length})`);

  fs.mkdirSync(shotsDir, { recursive: true });
  await page.screenshot({ path: path.join(shotsDir, 'report-page.png'), fullPage: true });
  for (const id of ['sholl', 'projection', 'cell3d', 'histogram']) {
    const plot = await page.$(`#${id}`);
    await plot.scrollIntoViewIfNeeded();
    const png = await plot.screenshot({ path: path.join(shotsDir, `report-${id}.png`) });
    const coloured = await saturatedPixels(page, png);
    check(coloured > 200, `the ${id} plot renders (${coloured} saturated pixels)`);
  }

  // Sorting by a measure, both ways.
  const sortBy = somaHeader.includes('process_length_um') ? 'process_length_um' : 'process_length_vx';
  const byName = (name) => page.click(`#soma-table th[data-column="${name}"]`);
  await byName(sortBy);
  const ascending = (await column(sortBy)).map(Number);
  check(ascending.every((v, k) => k === 0 || ascending[k - 1] <= v), `sorted by ${sortBy}, ascending ${ascending}`);
  await byName(sortBy);
  const descending = (await column(sortBy)).map(Number);
  check(descending.every((v, k) => k === 0 || descending[k - 1] >= v), `sorted by ${sortBy}, descending ${descending}`);
  check(JSON.stringify([...ascending].reverse()) === JSON.stringify(descending) || new Set(ascending).size < ascending.length,
    'the second click reverses the order');
  await page.screenshot({ path: path.join(shotsDir, 'report-sorted-table.png'),
                          clip: await (await page.$('.table-wrap')).boundingBox() });

  // Another cell in 3-D.
  const options = await page.$$eval('#cell-choice option', (os) => os.map((o) => o.value));
  check(options.length > 0, `cells to choose from: ${options}`);
  if (options.length > 1) {
    await page.selectOption('#cell-choice', options[options.length - 1]);
    await page.waitForTimeout(500);
    const png = await (await page.$('#cell3d')).screenshot({ path: path.join(shotsDir, 'report-cell3d-last.png') });
    check(await saturatedPixels(page, png) > 200, `cell ${options[options.length - 1]} renders in 3-D`);
  }

  // The projection in micrometres, with a scale bar.
  const axisTitles = await page.$$eval('#projection .g-xtitle, #projection .g-ytitle', (ts) => ts.map((t) => t.textContent));
  check(axisTitles.length === 2 && axisTitles.every((t) => t.includes('µm')), `projection axes in µm ${JSON.stringify(axisTitles)}`);
  const annotations = await page.$$eval('#projection .annotation-text', (ts) => ts.map((t) => t.textContent));
  check(annotations.some((t) => / µm$/.test(t)), `a scale bar label on the projection ${JSON.stringify(annotations)}`);

  // The gallery: one drawn panel per soma, linked to its row.
  const panels = await page.$$eval('#gallery figure', (fs) => fs.map((f) => ({
    uid: f.dataset.uid,
    href: f.querySelector('figcaption a').getAttribute('href'),
    caption: f.querySelector('figcaption').textContent,
    image: (() => { const r = f.querySelector('svg image').getBoundingClientRect(); return r.width * r.height; })(),
  })));
  check(JSON.stringify(panels.map((p) => p.uid)) === JSON.stringify(somaRows.map((r) => r[0])),
    `one panel per soma, in uid order (${panels.length})`);
  for (const p of panels) {
    const row = await page.$(p.href);
    check(p.href === `#soma-row-${p.uid}` && row !== null, `panel ${p.uid} links to its table row`);
    check(p.image > 1000, `panel ${p.uid} shows its projection (${Math.round(p.image)} px²)`);
  }
  const treeless = somaRows.filter((r) => Number(r[somaHeader.indexOf('tree_extensions')]) === 0).map((r) => r[0]);
  check(panels.every((p) => p.caption.includes('no tree') === treeless.includes(p.uid)), `"no tree" marks the cells without processes (${treeless})`);
  const gallery = await page.$('#gallery');
  await gallery.scrollIntoViewIfNeeded();
  const galleryShot = await gallery.screenshot({ path: path.join(shotsDir, 'report-gallery.png') });
  check(await saturatedPixels(page, galleryShot) > 200 * panels.length, 'every panel draws its outline and tree in colour');
  if (options.length > 0) {
    await page.click(`#panel-${options[0]} svg`);
    await page.waitForTimeout(300);
    check(await page.inputValue('#cell-choice') === options[0], `a click on panel ${options[0]} shows it in 3-D`);
  }
} catch (error) {
  check(false, String(error && error.stack ? error.stack : error));
} finally {
  if (browser) await browser.close();
}
console.log(counts.failed === 0 ? 'report_browser: all checks passed' : `report_browser: ${counts.failed} check(s) failed`);
process.exit(counts.failed === 0 ? 0 : 1);
