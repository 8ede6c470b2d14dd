// What the browser tests and the figures share: the system's Chromium driven
// by playwright-core, the built page, the reference decoder (kss-decode) and
// a reader for the page's zip (Python's zipfile, a reader that is not ours).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

export const root = resolve(new URL('../..', import.meta.url).pathname);
export const page = join(root, 'build-web', 'index.html');
const nativeBuild = process.env.KSS_BUILD || join(root, 'build');
export const kssDecode = join(nativeBuild, 'tools', 'kss-decode', 'kss-decode');
export const kssGen = join(nativeBuild, 'tools', 'kss-gen', 'kss-gen');
export const sample = (name) => join(root, 'samples', name);

// Playwright gives every launch a fresh profile of its own (--user-data-dir)
// and runs without the sandbox, which root needs.
//
// Chromium builds its address bar's suggestion list as a page of its own
// (chrome://omnibox-popup), loaded in a process of its own for every new
// window, even a headless one: a second of processor time in the seconds
// after the window opens. The tests and figures open a window for every
// page, so that start-up would fall on every run they time, where a user's
// window did it long before their drop; it is turned off here.
export function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup'],
  });
}

export function tempDir(what) {
  return mkdtempSync(join(process.env.KSS_TMP || tmpdir(), `kss-web-${what}-`));
}

// The page with every request and console error noted.
export async function openPage(browser, url = 'file://' + page) {
  const context = await browser.newContext({ acceptDownloads: true });
  const tab = await context.newPage();
  const requests = [];
  const errors = [];
  tab.on('request', (r) => requests.push(r.url()));
  tab.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  tab.on('pageerror', (e) => errors.push(String(e)));
  await tab.goto(url);
  return { tab, context, requests, errors };
}

// Chooses files with the page's file input (merge: ticks the merge box)
// and waits until the run is done.
export async function choose(tab, files, { merge = false, timeout = 600000 } = {}) {
  await tab.getByLabel('Merge as stations of one transmission').setChecked(merge);
  await tab.locator('#files').setInputFiles(files);
  await waitDone(tab, timeout);
}

// Drops files on the drop field the way a drag from the file manager does.
export async function drop(tab, files, { timeout = 600000 } = {}) {
  const payload = files.map((f) => ({ name: f.split('/').pop(), base64: readFileSync(f).toString('base64') }));
  const transfer = await tab.evaluateHandle((items) => {
    const dt = new DataTransfer();
    for (const { name, base64 } of items) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      dt.items.add(new File([bytes], name));
    }
    return dt;
  }, payload);
  await tab.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
  await waitDone(tab, timeout);
}

// The page has finished starting: its worker has an engine waiting for
// recordings.
export function waitReady(tab) {
  return tab.waitForFunction(() => performance.getEntriesByName('kss:ready').length > 0, null, { polling: POLLING_MS });
}

// The run has ended and the gallery shows what it brought. Looked at every
// 20 ms rather than at every animation frame (Playwright's default): a
// callback every frame makes the page draw frames all through the run, work
// of the watcher's own that takes the processor from the page being measured.
export const POLLING_MS = 20;
export function waitDone(tab, timeout = 600000) {
  return tab.waitForFunction(() => performance.getEntriesByName('kss:done').length > 0 &&
    document.getElementById('gallery').getAttribute('aria-busy') === 'false', null, { timeout, polling: POLLING_MS });
}

// "Download all", unpacked into a new folder; the folder's path.
export async function downloadAll(tab, what) {
  const [download] = await Promise.all([tab.waitForEvent('download'),
    tab.getByRole('button', { name: 'Download all' }).click()]);
  const dir = tempDir(`${what}-zip`);
  const zip = join(dir, download.suggestedFilename());
  await download.saveAs(zip);
  const out = join(dir, 'files');
  // testzip() checks every file's CRC and the central directory.
  execFileSync('python3', ['-c', `import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
if bad: sys.exit("bad CRC: " + bad)
z.extractall(sys.argv[2])`, zip, out]);
  return { dir, files: out, zip };
}

// kss-decode's files for the same recordings, in a new folder.
export function reference(what, args) {
  const dir = tempDir(`${what}-ref`);
  execFileSync(kssDecode, ['--out', dir, ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
  return dir;
}

// The differences between two folders of output files (none: an empty list).
export function compareFolders(expected, actual) {
  const names = (d) => readdirSync(d).sort();
  const want = names(expected);
  const got = names(actual);
  const problems = [];
  for (const n of want) if (!got.includes(n)) problems.push(`missing ${n}`);
  for (const n of got) if (!want.includes(n)) problems.push(`extra ${n}`);
  for (const n of want) {
    if (got.includes(n) && !readFileSync(join(expected, n)).equals(readFileSync(join(actual, n)))) problems.push(`differs ${n}`);
  }
  if (!want.length) problems.push('the reference wrote nothing');
  return problems;
}

export function remove(...dirs) {
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}

// A 100 MB recording of the generator's realistic mix, made once per folder.
export function benchRecording(dir) {
  const path = join(dir, 'bench-100.kss');
  if (!existsSync(path)) execFileSync(kssGen, ['bench', path, '100'], { stdio: 'ignore' });
  return path;
}
