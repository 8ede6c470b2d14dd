// The page's worker: runs the engine (KssEngine, the WebAssembly module) on
// the recordings the page hands over and sends back what it finds, in
// batches, so that the page's thread only ever draws.
//
// Messages in:  {mode: 'decode' | 'merge', files: [File]}
// Messages out: {type: 'batch', items: [...]} while it works, where an item is
//   {type: 'progress', fraction}
//   {type: 'file', name, blob, size, crc}          an output file, whole
//   {type: 'picture', ...facts}                     a picture listed
//   {type: 'description', index, text}
//   {type: 'failure', text}
// and at the end {type: 'done', mode, recordings, empty, summary} or
// {type: 'error', message}.
'use strict';

let queue = [];
let lastFlush = 0;
let progress = null;

function flush() {
  if (progress !== null) queue.push({ type: 'progress', fraction: progress });
  progress = null;
  if (queue.length) postMessage({ type: 'batch', items: queue });
  queue = [];
  lastFlush = performance.now();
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
    onPicture: (facts) => hooks.onPicture(facts),
    onDescription: (index, text) => hooks.onDescription(index, text),
    onFailure: (text) => hooks.onFailure(text),
    onMergeSummary: (text) => hooks.onMergeSummary(text),
  });
  nextEngine = { promise, hooks };
}
prepareEngine();

async function run({ mode, files }) {
  const { promise, hooks } = nextEngine;
  const engine = await promise;
  lastFlush = 0;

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
  hooks.onFile = (name, bytes) => {
    send({ type: 'file', name, blob: new Blob([bytes]), size: bytes.length, crc: crc32(bytes) });
  };
  hooks.onPicture = (facts) => {
    found[mode === 'decode' ? facts.recording : 0] += 1;
    send({ type: 'picture', ...facts });
  };
  hooks.onDescription = (index, text) => send({ type: 'description', index, text });
  hooks.onFailure = (text) => send({ type: 'failure', text });
  hooks.onMergeSummary = (text) => { summary = text; };

  for (const path of byPath.keys()) engine.ccall('kss_add_recording', null, ['string'], [path]);
  if (mode === 'merge') engine._kss_merge();
  else engine._kss_decode();
  progress = 1;
  flush();
  const empty = mode === 'decode' ? names.filter((_, i) => found[i] === 0) : found[0] ? [] : names;
  postMessage({ type: 'done', mode, recordings: names, empty, summary });
}

onmessage = async ({ data }) => {
  try {
    await run(data);
  } catch (error) {
    flush();
    postMessage({ type: 'error', message: String(error && error.message || error) });
  } finally {
    prepareEngine();
  }
};
