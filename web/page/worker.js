// The page's worker: runs the engine (KssEngine, the WebAssembly module) on
// the recordings the page hands over and sends back what it finds, in
// batches, so that the page's thread only ever draws.
//
// The worker keeps the run's output files (the last version of each name)
// and makes the zip of them when asked; the page gets a copy of each file
// to show.
//
// Messages in:  {type: 'run', mode: 'decode' | 'merge', files: [File], zipName}
//               {type: 'zip'}
// Messages out: {type: 'batch', items: [...], bytes} while it works, where an item is
//   {type: 'progress', fraction}
//   {type: 'file', name, offset, length}            an output file, whole: its
//                                                   bytes in the batch's `bytes`
//   {type: 'picture', ...facts}                     a picture listed
//   {type: 'description', index, text}
//   {type: 'failure', text}
// and at the end {type: 'done', mode, recordings, empty, summary} or
// {type: 'error', message}; {type: 'zip', blob} for the zip.
'use strict';

// Output files are kept in pools of a few megabytes: one allocation per
// pool rather than per file (tens of thousands of small ArrayBuffers cost
// the worker seconds). A batch sends the page a copy of the pool bytes its
// files took.
const POOL = 4 << 20;
let pool = new Uint8Array(POOL);
let used = 0;        // bytes of the pool taken
let batchStart = 0;  // where the batch's bytes begin in the pool
let queue = [];
let lastFlush = 0;
let progress = null;
let output = new Map();  // name -> bytes: the run's files as written last

function flush() {
  if (progress !== null) queue.push({ type: 'progress', fraction: progress });
  progress = null;
  if (queue.length) {
    const bytes = pool.slice(batchStart, used).buffer;
    postMessage({ type: 'batch', items: queue, bytes }, [bytes]);
  }
  batchStart = used;
  queue = [];
  lastFlush = performance.now();
}

function keep(name, bytes) {
  if (used + bytes.length > pool.length) {
    flush();
    pool = new Uint8Array(Math.max(POOL, bytes.length));
    used = batchStart = 0;
  }
  pool.set(bytes, used);
  output.set(name, pool.subarray(used, used + bytes.length));
  queue.push({ type: 'file', name, offset: used - batchStart, length: bytes.length });
  used += bytes.length;
}

function send(item) {
  queue.push(item);
  // The first picture goes out at once; later ones in batches.
  if (item.type === 'picture' && lastFlush === 0) flush();
  else if (performance.now() - lastFlush > 50) flush();
}

// Each run gets an engine of its own (its memory is given back with it);
// the next one is made ready while the page waits.
let nextEngine = null;
function prepareEngine() {
  const hooks = {};
  const promise = KssEngine({
    print() {},
    printErr() {},
    onRecording: (i, path) => hooks.onRecording(i, path),
    onProgress: (stage, done, total) => hooks.onProgress(stage, done, total),
    onFile: (name, bytes) => hooks.onFile(name, bytes),
    onOpen: (path) => hooks.onOpen(path),
    onRead: (size) => hooks.onRead(size),
    onPicture: (facts) => hooks.onPicture(facts),
    onDescription: (index, text) => hooks.onDescription(index, text),
    onFailure: (text) => hooks.onFailure(text),
    onMergeSummary: (text) => hooks.onMergeSummary(text),
  });
  nextEngine = { promise, hooks };
}
prepareEngine();

async function run({ mode, files, zipName }) {
  const { promise, hooks } = nextEngine;
  const engine = await promise;
  lastFlush = 0;
  output = new Map();
  pool = new Uint8Array(POOL);
  used = batchStart = 0;

  // One folder per set of distinct names (two dropped files may share one).
  const byPath = new Map();
  const folders = [];
  for (const file of files) {
    let folder = folders.find((f) => !f.names.has(file.name));
    if (!folder) {
      folder = { path: folders.length ? `/recordings-${folders.length + 1}` : '/recordings', names: new Set(), files: [] };
      folders.push(folder);
    }
    folder.names.add(file.name);
    folder.files.push(file);
    byPath.set(`${folder.path}/${file.name}`, file);
  }
  for (const folder of folders) {
    engine.FS.mkdir(folder.path);
    engine.FS.mount(engine.WORKERFS, { files: folder.files }, folder.path);
  }

  const total = files.reduce((sum, f) => sum + f.size, 0);
  const names = [];   // recordings in the engine's order
  const before = [];  // bytes of the recordings read before each
  const found = [];   // pictures each one gave (the merge: all of them, in found[0])
  let summary = '';
  hooks.onRecording = (i, path) => {
    const file = byPath.get(path);
    names[i] = file ? file.name : path;
    before[i + 1] = (before[i] ?? 0) + (file ? file.size : 0);
    found[i] = 0;
  };
  hooks.onProgress = (stage, done, all) => {
    if (mode === 'decode') progress = total ? ((before[stage] ?? 0) + done) / total : 1;
    else progress = all ? (stage === 0 ? 0.8 * (done / all) : 0.8 + 0.2 * (done / all)) : 1;
  };
  hooks.onFile = keep;
  // The decode pass's reads: the next bytes of the recording opened last,
  // read ahead in large pieces.
  const AHEAD = 16 << 20;
  const reader = new FileReaderSync();
  let reading = null;
  hooks.onOpen = (path) => {
    const file = byPath.get(path);
    reading = file ? { file, at: 0, ahead: new Uint8Array(0), used: 0 } : null;
    return !!file;
  };
  hooks.onRead = (size) => {
    const r = reading;
    if (r.used === r.ahead.length && r.at < r.file.size) {
      try {
        r.ahead = new Uint8Array(reader.readAsArrayBuffer(r.file.slice(r.at, r.at + AHEAD)));
      } catch {
        return null;
      }
      r.at += r.ahead.length;
      r.used = 0;
    }
    const bytes = r.ahead.subarray(r.used, r.used + size);
    r.used += bytes.length;
    return bytes;
  };
  hooks.onPicture = (facts) => {
    found[mode === 'decode' ? facts.recording : 0] += 1;
    send({ type: 'picture', ...facts });
  };
  hooks.onDescription = (index, text) => send({ type: 'description', index, text });
  hooks.onFailure = (text) => send({ type: 'failure', text });
  hooks.onMergeSummary = (text) => { summary = text; };

  for (const path of byPath.keys()) engine.ccall('kss_add_recording', null, ['string'], [path]);
  if (mode === 'merge') engine.ccall('kss_merge', 'number', ['string'], [zipName]);
  else engine._kss_decode();
  progress = 1;
  flush();
  const empty = mode === 'decode' ? names.filter((_, i) => found[i] === 0) : found[0] ? [] : names;
  postMessage({ type: 'done', mode, recordings: names, empty, summary });
}

function zip() {
  const names = Array.from(output.keys()).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const entries = names.map((name) => {
    const data = output.get(name);
    return { name, data, size: data.length, crc: crc32(data) };
  });
  postMessage({ type: 'zip', blob: makeZip(entries) });
}

onmessage = async ({ data }) => {
  if (data.type === 'zip') {
    zip();
    return;
  }
  try {
    await run(data);
  } catch (error) {
    flush();
    postMessage({ type: 'error', message: String(error && error.message || error) });
  } finally {
    prepareEngine();
  }
};
