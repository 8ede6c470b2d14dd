// The page's figures, measured in the system's Chromium and judged:
//   - decoding a generated 100 MB recording in the page, against native
//     kss-decode writing into memory (a tmpfs folder), same machine, same
//     run: at most 2x (the median of 5 runs each, as the machine may be shared);
//   - the page's thread never blocked for more than 50 ms while decoding
//     (long tasks, as PerformanceObserver reports them);
//   - the sample's first picture on screen within 300 ms of the drop.
// Each is measured on a page that has finished starting (its engine
// compiled and waiting), as a user's first drop comes some seconds after
// the page opens; how long starting took is printed beside them.
// Needs the page (web/build.sh) and kss-decode and kss-gen (build/).
// Prints the figures and exits non-zero when one misses its target.
//
//   node web/bench.mjs
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { benchRecording, choose, drop, kssDecode, launch, openPage, page, POLLING_MS, remove, sample, tempDir, waitReady } from './tests/harness.mjs';

const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (const needed of [page, kssDecode]) {
  if (!existsSync(needed)) {
    console.error(`${needed} is missing: run web/build.sh and build kss-decode and kss-gen in build/ first`);
    process.exit(2);
  }
}

const work = tempDir('bench');
const memory = existsSync('/dev/shm') ? '/dev/shm' : work;
const recording = benchRecording(work);

function nativeRun() {
  const dir = `${memory}/kss-web-bench-${process.pid}`;
  remove(dir);
  const started = process.hrtime.bigint();
  execFileSync(kssDecode, ['--out', dir, recording], { stdio: 'ignore' });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  remove(dir);
  return ms;
}

// A page opened and started: the time its start took, from the opening.
async function startedPage(browser) {
  const opened = await openPage(browser);
  await waitReady(opened.tab);
  opened.startMs = await opened.tab.evaluate(() => performance.getEntriesByName('kss:ready')[0].startTime);
  return opened;
}

// The page's time from the choice to the end of the run, and its longest
// task meanwhile.
async function pageRun(browser) {
  const { tab, context, startMs } = await startedPage(browser);
  await tab.evaluate(() => {
    window.kssLongTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.kssLongTasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: 'longtask' });
  });
  // Playwright puts its own script into the page the first time it waits
  // on the page; done now, that is not counted as the page's task.
  await tab.waitForFunction(() => true);
  await choose(tab, [recording]);
  const figures = await tab.evaluate(() => {
    const start = performance.getEntriesByName('kss:start')[0].startTime;
    const done = performance.getEntriesByName('kss:done')[0].startTime;
    const during = window.kssLongTasks.filter((t) => t.start + t.duration >= start && t.start <= done);
    const worker = (what) => performance.getEntriesByName(`kss:worker-${what}`)[0]?.duration ?? 0;
    return { ms: done - start, longest: Math.max(0, ...during.map((t) => t.duration)),
      reading: worker('reading'), handing: worker('handing'), pass: worker('pass') };
  });
  await context.close();
  return { ...figures, startMs };
}

async function firstPicture(browser) {
  const { tab, context } = await startedPage(browser);
  await drop(tab, [sample('sample.kss')]);
  await tab.waitForFunction(() => performance.getEntriesByName('kss:first-picture').length > 0, null, { polling: POLLING_MS });
  const ms = await tab.evaluate(() =>
    performance.getEntriesByName('kss:first-picture')[0].startTime - performance.getEntriesByName('kss:start')[0].startTime);
  await context.close();
  return ms;
}

const browser = await launch();
const native = [];
const inPage = [];
const parts = { reading: [], handing: [], engine: [], rest: [] };
const longest = [];
const started = [];
const first = [];
try {
  for (let i = 0; i < RUNS; i++) {
    native.push(nativeRun());
    const r = await pageRun(browser);
    inPage.push(r.ms);
    parts.reading.push(r.reading);
    parts.handing.push(r.handing);
    parts.engine.push(r.pass - r.reading - r.handing);
    parts.rest.push(r.ms - r.pass);
    longest.push(r.longest);
    started.push(r.startMs);
    first.push(await firstPicture(browser));
  }
} finally {
  await browser.close();
  remove(work);
}

const ratio = median(inPage) / median(native);
const rows = [
  ['100 MB: native kss-decode into memory', `${median(native).toFixed(0)} ms`, '', native],
  ['100 MB: in the page', `${median(inPage).toFixed(0)} ms`, '', inPage],
  // Where the page's time went (no targets: they explain the ratio).
  ['  of which the engine waiting for the recording', `${median(parts.reading).toFixed(0)} ms`, '', parts.reading],
  ['  the engine in WebAssembly', `${median(parts.engine).toFixed(0)} ms`, '', parts.engine],
  ['  the worker handing the pictures over', `${median(parts.handing).toFixed(0)} ms`, '', parts.handing],
  ['  before and after the pass (start, last news)', `${median(parts.rest).toFixed(0)} ms`, '', parts.rest],
  ['the page started (engine ready) after opening', `${median(started).toFixed(0)} ms`, '', started],
  ['in the page / native', `${ratio.toFixed(2)}x`, ratio <= 2 ? 'ok (<= 2x)' : 'MISSED (<= 2x)'],
  ['longest task on the page\'s thread while decoding', `${Math.max(...longest).toFixed(0)} ms`,
    Math.max(...longest) <= 50 ? 'ok (<= 50 ms)' : 'MISSED (<= 50 ms)', longest],
  ['the sample\'s first picture on screen after the drop', `${median(first).toFixed(0)} ms`,
    median(first) <= 300 ? 'ok (<= 300 ms)' : 'MISSED (<= 300 ms)', first],
];
for (const [what, figure, verdict, runs] of rows) {
  console.log(`${what.padEnd(52)} ${figure.padStart(9)}  ${verdict}${runs ? `  runs: ${runs.map((x) => x.toFixed(0)).join(', ')}` : ''}`);
}
const missed = rows.filter(([, , verdict]) => verdict.startsWith('MISSED')).length;
console.log(missed ? `${missed} figure(s) missed` : 'all figures met');
process.exit(missed ? 1 : 0);
