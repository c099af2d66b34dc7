// What the browser tests share: finding the system's Chromium, the arguments it is started
// with, starting it through playwright-core, a file page opened offline, the printed checks
// and a count of the coloured pixels of a screenshot.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

// The first of the names that is an executable on PATH, or null.
export function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch { /* not here */ }
    }
  }
  return null;
}

// Headless, software rendering (WebGL through SwiftShader), no network of its own; without
// the sandbox when run as root.
export function launchArgs() {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

// A function that starts the system's Chromium headless through the playwright-core of
// depsDir; exits 77 (skipped) when Chromium is not on PATH.
export function chromiumLauncher(testName, depsDir) {
  const executablePath = findOnPath(['chromium', 'chromium-browser']);
  if (!executablePath) {
    console.log(`${testName} skipped: chromium not found on PATH`);
    process.exit(77);
  }
  const { chromium } = createRequire(path.join(depsDir, 'package.json'))('playwright-core');
  return () => chromium.launch({ executablePath, args: launchArgs(), headless: true });
}

// check(ok, what) prints "ok: what" or "FAILED: what" and counts both in counts.
export function checkCounter() {
  const counts = { passed: 0, failed: 0 };
  const check = (ok, what) => {
    console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
    if (ok) counts.passed += 1;
    else counts.failed += 1;
  };
  return { check, counts };
}

// Saturated pixels of a PNG, counted in the page: axes, text and background are grey, the
// meshes, lines, markers and colour scales are not.
export async function saturatedPixels(page, png) {
  return page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      const hi = Math.max(data[i], data[i + 1], data[i + 2]);
      const lo = Math.min(data[i], data[i + 1], data[i + 2]);
      if (hi - lo > 60) count += 1;
    }
    return count;
  }, png.toString('base64'));
}

// Opens a page of the file system in a context that lets nothing else load: the refused
// addresses and the script errors are collected for the checks.
export async function openOfflinePage(browser, file) {
  const context = await browser.newContext({ viewport: { width: 1300, height: 900 } });
  const requests = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith('file:')) return route.continue();
    requests.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await page.goto(pathToFileURL(path.resolve(file)).href);
  await page.waitForSelector('body[data-rendered="yes"]', { timeout: 60000 });
  return { page, requests, pageErrors };
}
