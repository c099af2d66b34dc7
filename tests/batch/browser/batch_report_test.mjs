// Browser test of the batch report's index.html: the system's Chromium, driven by
// playwright-core (installed for the viewer's browser test), opens the page from the file
// system with every network request refused, so that it must be self-contained, and checks
// - the page holds the table of cells and units per condition, as in unit_means.csv;
// - every figure renders: each inline SVG has a size and the plots hold coloured pixels;
// - the Sholl figure holds one faint curve per cell and one mean curve per condition;
// - a strip plot for every metric column of unit_means.csv;
// - every volume has a link to its report.html, and the file is there.
// Screenshots of the page go to --screenshots.
// usage: batch_report_test.mjs --deps DIR --screenshots DIR --batch DIR
// Exits 77 (skipped) when Chromium is not on PATH.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { checkCounter, chromiumLauncher, openOfflinePage, saturatedPixels } from '../../feedback/browser/chromium.mjs';

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const depsDir = option('--deps');
const shotsDir = option('--screenshots');
const batchDir = option('--batch');
if (!depsDir || !shotsDir || !batchDir) {
  console.error('usage: batch_report_test.mjs --deps DIR --screenshots DIR --batch DIR');
  process.exit(2);
}

const launchChromium = chromiumLauncher('batch_report_browser', depsDir);
const { check, counts } = checkCounter();

const table = (file) => {
  const lines = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.length > 0);
  return { header: lines[0].split(','), rows: lines.slice(1).map((l) => l.split(',')) };
};
const report = path.join(batchDir, 'report');
const means = table(path.join(report, 'unit_means.csv'));
const cells = table(path.join(batchDir, 'somas.csv'));
const metrics = means.header.slice(3);
const conditions = [...new Set(means.rows.map((r) => r[0]))];

let browser;
try {
  browser = await launchChromium();
  const { page, requests, pageErrors } = await openOfflinePage(browser, path.join(report, 'index.html'));
  check(pageErrors.length === 0, `no script error ${JSON.stringify(pageErrors)}`);
  check(requests.length === 0, `no request beyond the file ${JSON.stringify(requests)}`);

  const counts = await page.$$eval('table:first-of-type tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  for (const condition of conditions) {
    const rows = means.rows.filter((r) => r[0] === condition);
    const nCells = rows.reduce((sum, r) => sum + Number(r[2]), 0);
    const shown = counts.find((c) => c[0] === condition);
    check(shown && Number(shown[1]) === nCells && Number(shown[2]) === rows.length,
      `${condition}: ${nCells} cells and ${rows.length} units, as in unit_means.csv (${JSON.stringify(shown)})`);
  }

  const sholl = await page.$eval('#sholl svg', (svg) => ({
    cells: svg.querySelectorAll('g[id^="cell-curve-"]').length,
    means: svg.querySelectorAll('g[id^="mean-curve-"]').length,
  }));
  check(sholl.cells === cells.rows.length && sholl.means === conditions.length,
    `the Sholl figure: ${sholl.cells} cell curves of ${cells.rows.length}, ${sholl.means} mean curves`);
  const strips = await page.$$eval('figure[id^="metric-"]', (fs) => fs.map((f) => f.id.slice(7)));
  check(JSON.stringify(strips) === JSON.stringify(metrics), `a strip plot per metric (${strips.length})`);

  fs.mkdirSync(shotsDir, { recursive: true });
  await page.screenshot({ path: path.join(shotsDir, 'batch-report-page.png'), fullPage: true });
  for (const id of ['sholl', ...metrics.map((m) => `metric-${m}`)]) {
    const figure = await page.$(`figure[id="${id}"]`);
    await figure.scrollIntoViewIfNeeded();
    const box = await figure.boundingBox();
    const png = await figure.screenshot({ path: path.join(shotsDir, `batch-report-${id}.png`) });
    const coloured = await saturatedPixels(page, png);
    check(box.width > 100 && box.height > 100 && coloured > 50, `${id} renders (${Math.round(box.width)} x ${Math.round(box.height)}, ${coloured} coloured pixels)`);
  }

  const links = await page.$$eval('a[href$="report.html"]', (as) => as.map((a) => a.href));
  const volumes = [...new Set(cells.rows.map((r) => r[0]))];
  check(links.length === volumes.length, `a link to every volume's report (${links.length} of ${volumes.length})`);
  check(links.every((href) => fs.existsSync(fileURLToPath(href))), 'every linked report.html exists');
} catch (error) {
  check(false, String(error && error.stack ? error.stack : error));
} finally {
  if (browser) await browser.close();
}
console.log(counts.failed === 0 ? 'batch_report_browser: all checks passed' : `batch_report_browser: ${counts.failed} check(s) failed`);
process.exit(counts.failed === 0 ? 0 : 1);
