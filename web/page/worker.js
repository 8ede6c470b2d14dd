// The page's worker: runs the engine (KssEngine, the WebAssembly module) on
// the recordings the page hands over and sends back what it finds, in
// batches, so that the page's thread only ever draws.
//
// The worker keeps the run's output files (the last version of each name)
// and makes the zip of them when asked. The page gets the newest files of
// each batch (what its gallery shows first) and asks for others.
//
// Messages in:  {type: 'run', mode: 'decode' | 'merge', files: [File], zipName}
//               {type: 'zip'}
//               {type: 'get', names}                  files to show
// Messages out: {type: 'batch', news, shown, progress} while it works:
//   news: UTF-8 text (bytes, handed over) or null: lines of JSON, each an
//   array of items, that the page parses a line at a time (the worker reads
//   none of it), where an item is
//     {type: 'file', name}                          an output file written again
//     {type: 'picture', ...facts}                   a picture listed (its file
//                                                   is new, or was written again)
//     {type: 'description', index, text}
//     {type: 'failure', text}
//   shown: [{name, bytes}], the newest files of the batch (what the gallery
//   shows first) as copies of their own, handed over rather than cloned;
//   progress: how far the run has come (0 to 1), or absent;
// {type: 'ready'} when an engine waits for the next run;
// and at the end {type: 'done', mode, recordings, summary, files, timing} or
// {type: 'error', message}; {type: 'zip', blob} for the zip; {type: 'files',
// files: [{name, bytes}]} for a 'get'.
'use strict';

// The run's output files as written last, by name: views into the slabs
// they were copied to (see space).
let output = new Map();
let lastPost = 0;
let progress = null;

// Files of a batch that go to the page with it: the newest, which the
// gallery shows first.
const SHOWN_FIRST = 15;

// A batch for the page.
function post(news = null, shown = []) {
  const message = { type: 'batch', news, shown };
  if (progress !== null) message.progress = progress;
  progress = null;
  const handed = shown.map((f) => f.bytes.buffer);
  if (news) handed.push(news.buffer);
  postMessage(message, handed);
  lastPost = performance.now();
}

// A worker of this worker's own that runs `main` (a function of this file).
function workerOf(main) {
  return new Worker(URL.createObjectURL(new Blob([`'use strict';(${main})();`], { type: 'text/javascript' })));
}

// The recordings are read by a worker of this worker's own: a read of a
// File goes through the browser's own process and moves on only while the
// thread that asked can take its news, which the engine's thread can't
// while it decodes. The reader's thread can, so the next piece is read
// while the engine decodes this one.
//
// Pieces are read into buffers that go back and forth between the two
// (handed over, never copied): a buffer the engine has taken in is handed
// back to be filled again, so a recording of any size is read into the same
// few buffers. Memory the process has not used before costs far more to
// write to the first time than to reuse, and a new buffer per piece would
// be as much new memory as the recording. The reader reads a file as one
// stream into the buffers it is given (a stream's "bring your own buffer"
// reads); where a browser has no such reads, it reads slices with
// FileReaderSync and copies them in.
//
// {type: 'open', file} starts reading `file` from its start; {id, buffer}
// asks for its next bytes in `buffer`, answered {id, buffer, length}
// (length -1 when the file can't be read). Requests are answered in order.
function readerMain() {
  let file = null;
  let stream = null;  // the open file's stream reader, or null to read slices
  let at = 0;         // for slices: where the next one starts
  async function fill(buffer) {
    if (!stream) {
      const bytes = new FileReaderSync().readAsArrayBuffer(file.slice(at, at + buffer.byteLength));
      new Uint8Array(buffer).set(new Uint8Array(bytes));
      at += bytes.byteLength;
      return { buffer, length: bytes.byteLength };
    }
    let length = 0;
    while (length < buffer.byteLength) {
      const { value, done } = await stream.read(new Uint8Array(buffer, length));
      if (value) buffer = value.buffer;
      if (done) break;
      length += value.length;
    }
    return { buffer, length };
  }
  let queue = Promise.resolve();
  onmessage = ({ data }) => {
    queue = queue.then(async () => {
      if (data.type === 'open') {
        if (stream) stream.cancel().catch(() => {});
        file = data.file;
        at = 0;
        try {
          stream = file.stream().getReader({ mode: 'byob' });
        } catch {
          stream = null;
        }
        return;
      }
      let answer;
      try {
        answer = await fill(data.buffer);
      } catch {
        answer = { buffer: null, length: -1 };
      }
      postMessage({ id: data.id, ...answer }, answer.buffer && !answer.buffer.detached ? [answer.buffer] : []);
    });
  };
}
const reader = workerOf(readerMain);
const reads = new Map();  // id -> the promise's resolve
let readId = 0;
reader.onmessage = ({ data: { id, buffer, length } }) => {
  const resolve = reads.get(id);
  reads.delete(id);
  resolve(length >= 0 ? new Uint8Array(buffer, 0, length) : null);
};
// Buffers the engine has taken in, to be filled again.
const spare = [];
// Starts reading `file` from its start.
function openForReading(file) {
  reader.postMessage({ type: 'open', file });
}
// A promise of the next `size` bytes (fewer at the end) of the file opened
// last, or of null when it can't be read.
function readPiece(size) {
  const i = spare.findIndex((b) => b.byteLength === size);
  const buffer = i >= 0 ? spare.splice(i, 1)[0] : size === SLAB ? takeSlab() : new ArrayBuffer(size);
  return new Promise((resolve) => {
    const id = readId++;
    reads.set(id, resolve);
    reader.postMessage({ id, buffer }, [buffer]);
  });
}

// The run's output files are kept in slabs of memory, one after another
// (a file larger than a quarter of a slab gets a buffer of its own). A
// worker of this worker's own makes the slabs and touches every page of
// them before they are needed: the first write to memory the process never
// used costs the system's work for each page, about as much as decoding the
// bytes that go there, and that work is then done beside the engine, not in
// its way. (Not the reader's thread: reads must not wait behind it.) A few
// are made while the page waits for recordings, so that a run starts with
// them; more are asked for as a run takes them. When none is ready the
// engine's thread makes one itself. It answers {slab} (an ArrayBuffer
// handed over) to each of {count, size}'s `count`.
function slabMakerMain() {
  onmessage = ({ data: { count, size } }) => {
    for (let i = 0; i < count; i++) {
      const slab = new ArrayBuffer(size);
      const bytes = new Uint8Array(slab);
      for (let at = 0; at < bytes.length; at += 4096) bytes[at] = 0;
      postMessage({ slab }, [slab]);
    }
  };
}
const slabMaker = workerOf(slabMakerMain);
const SLAB = 4 << 20;
// Slabs come in only when the engine's thread takes its messages, which it
// does between the pieces of the recording it reads (see onRead), a slab's
// worth of input each; the pieces are read into slabs too, until the first
// ones come back to be read into again. Eight are kept ready during a run;
// four wait for a run, which is as much memory as an idle page should hold.
const SLABS_AHEAD = 8;
const SLABS_WAITING = 4;
const slabs = [];   // ready, untouched by any run
let slabsAsked = 0;
let slab = null;    // the slab being filled
let slabUsed = 0;
slabMaker.onmessage = ({ data }) => {
  slabs.push(data.slab);
  slabsAsked--;
};
// In a run's first quarter of a second the page draws its first pictures,
// and the slab maker, which then has eight slabs to make at once (a tenth
// of a second of a processor), would take a processor the page's thread
// needs: on a machine of two, the page's frames then wait for one (50-85
// ms, where the page's own work is under 10). So a run starts with the
// slabs waiting, the engine's thread makes any more it needs itself, and
// the slab maker is asked again after that.
const SLABS_HELD_AT_START_MS = 250;
let slabsHeldUntil = 0;
let slabsHeldTimer = 0;
function askForSlabs(ahead = SLABS_AHEAD) {
  const held = slabsHeldUntil - performance.now();
  if (held > 0) {
    slabsHeldTimer ||= setTimeout(() => {
      slabsHeldTimer = 0;
      askForSlabs();
    }, held);
    return;
  }
  const count = ahead - slabs.length - slabsAsked;
  if (count <= 0) return;
  slabsAsked += count;
  slabMaker.postMessage({ count, size: SLAB });
}
// A slab, made ready if one is.
function takeSlab() {
  const taken = slabs.pop() || new ArrayBuffer(SLAB);
  askForSlabs();
  return taken;
}
// Room for an output file of `size` bytes. (While the engine warms up, its
// files are thrown away: they go to the same scratch room.)
let discarding = false;
const scratch = new Uint8Array(SLAB / 4);
function space(size) {
  if (discarding && size <= scratch.length) return scratch.subarray(0, size);
  if (size > SLAB / 4) return new Uint8Array(size);
  if (!slab || slabUsed + size > slab.byteLength) {
    slab = takeSlab();
    slabUsed = 0;
  }
  const bytes = new Uint8Array(slab, slabUsed, size);
  slabUsed += size;
  return bytes;
}

// A promise of `value` kept after the messages already waiting for the
// worker have been taken (a message to itself, which comes after them).
const turns = new MessageChannel();
const turnsWaiting = [];
turns.port1.onmessage = () => turnsWaiting.shift()();
function turn(value) {
  return new Promise((resolve) => {
    turnsWaiting.push(() => resolve(value));
    turns.port2.postMessage(null);
  });
}

// Each run gets an engine of its own (its memory is given back with it);
// the next one is made ready while the page waits. The engine's code is
// compiled once, when the worker starts, and every engine is an instance
// of it, so what the browser has made of that code (see the warm-up below)
// serves every run. (KSS_ENGINE_WASM, the module's bytes, comes with the
// worker's source.)
const bytesOf = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
const engineCode = WebAssembly.compile(bytesOf(KSS_ENGINE_WASM));
// The next engine is made ready while the page waits, a step at a time
// (a run asked for meanwhile stops it and starts at once):
// - Once per page, its code is made fast. The browser compiles WebAssembly
//   quickly at first, and better once a function has run a while; done
//   during a run, that better compiling takes the processors from the page,
//   whose thread then waits a tenth of a second for one, and it slows the
//   run itself. So the engine first decodes a small recording (the sample,
//   KSS_WARM_UP_RECORDING, which comes with the worker's source) a few
//   hundred times, its output thrown away; engines made later are instances
//   of the same compiled code.
// - Then the memory a decode pass works in (its read buffer, the files of a
//   batch before they leave) is written once, for the reason the slabs are
//   (see above), a megabyte at a time.
const WARM_UP_DECODES = 200;
const WARM_UP_DECODES_PER_STEP = 10;
const warmUpRecording = bytesOf(KSS_WARM_UP_RECORDING);
let codeWarm = false;
const ENGINE_WORKING_MEMORY = 24 << 20;
const WARMING_STEP = 1 << 20;
function warmUpDecodes(hooks, engine, count) {
  let at = 0;
  Object.assign(hooks, {
    onRecording() {},
    onProgress() {},
    onBatch() {},
    onMergeSummary() {},
    onOpen() {
      at = 0;
      return true;
    },
    onRead(size) {
      const bytes = warmUpRecording.subarray(at, at + size);
      at += bytes.length;
      return bytes;
    },
  });
  discarding = true;
  try {
    for (let i = 0; i < count; i++) {
      engine.ccall('kss_add_recording', null, ['string'], ['/warm-up/sample.kss']);
      engine.ccall('kss_decode', 'number', [], []);
    }
  } finally {
    discarding = false;
  }
}
function warm(entry, engine) {
  let decodes = codeWarm ? WARM_UP_DECODES : 0;
  let at = 0;  // the working memory, once taken
  let written = 0;
  let timer = 0;
  entry.stopWarming = () => {
    entry.stopWarming = null;
    clearTimeout(timer);
    if (at) engine._free(at);
  };
  const ready = () => {
    entry.stopWarming();
    postMessage({ type: 'ready' });
  };
  const step = () => {
    if (decodes < WARM_UP_DECODES) {
      const count = Math.min(WARM_UP_DECODES_PER_STEP, WARM_UP_DECODES - decodes);
      warmUpDecodes(entry.hooks, engine, count);
      decodes += count;
      codeWarm ||= decodes === WARM_UP_DECODES;
    } else {
      if (!at) at = engine._malloc(ENGINE_WORKING_MEMORY);
      if (!at) return ready();
      const end = Math.min(written + WARMING_STEP, ENGINE_WORKING_MEMORY);
      engine.HEAPU8.fill(0, at + written, at + end);
      written = end;
      if (written === ENGINE_WORKING_MEMORY) return ready();
    }
    timer = setTimeout(step, 0);
  };
  timer = setTimeout(step, 0);
}
let nextEngine = null;
function prepareEngine() {
  const hooks = {};
  let fail;
  const failed = new Promise((resolve, reject) => { fail = reject; });
  const promise = Promise.race([failed, KssEngine({
    print() {},
    printErr() {},
    instantiateWasm(imports, receive) {
      engineCode.then((code) => WebAssembly.instantiate(code, imports)).then((instance) => receive(instance), fail);
      return {};
    },
    onRecording: (i, path) => hooks.onRecording(i, path),
    onProgress: (stage, done, total) => hooks.onProgress(stage, done, total),
    onBatch: (items, bytes) => hooks.onBatch(items, bytes),
    onOpen: (path) => hooks.onOpen(path),
    onRead: (size) => hooks.onRead(size),
    onMergeSummary: (text) => hooks.onMergeSummary(text),
    space,
  })]);
  const entry = { promise, hooks, stopWarming: null };
  promise.then((engine) => warm(entry, engine), () => {});
  nextEngine = entry;
}
// The next engine and the waiting slabs, made when the worker starts and
// again a while after each run, not at once: the page is still drawing what
// the run brought, and writing new memory slows every thread of the page.
// A run that comes sooner makes its engine itself.
const PREPARE_AFTER_MS = 1500;
let preparing = 0;
function prepareForRuns() {
  if (!nextEngine) prepareEngine();
  askForSlabs(SLABS_WAITING);
}
prepareForRuns();

async function run({ mode, files, zipName }) {
  clearTimeout(preparing);
  if (!nextEngine) prepareEngine();
  const entry = nextEngine;
  nextEngine = null;
  const { promise, hooks } = entry;
  const engine = await promise;
  entry.stopWarming?.();
  slabsHeldUntil = performance.now() + SLABS_HELD_AT_START_MS;
  output = new Map();
  // A new run's files start a new slab (the last run's go with its files).
  slab = null;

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
  let summary = '';
  hooks.onRecording = (i, path) => {
    const file = byPath.get(path);
    names[i] = file ? file.name : path;
    before[i + 1] = (before[i] ?? 0) + (file ? file.size : 0);
  };
  hooks.onProgress = (stage, done, all) => {
    if (mode === 'decode') progress = total ? ((before[stage] ?? 0) + done) / total : 1;
    else progress = all ? (stage === 0 ? 0.8 * (done / all) : 0.8 + 0.2 * (done / all)) : 1;
    if (performance.now() - lastPost > 100) post();
  };
  // Where the run's time goes, for the figures (web/bench.mjs): waiting for
  // the recordings' bytes, handing the batches over, and the pass as a whole.
  const timing = { reading: 0, handing: 0, pass: 0 };
  hooks.onBatch = (news, files) => {
    const began = performance.now();
    const shown = [];
    for (let i = files.length - 1; i >= 0; i--) {
      const { name, bytes } = files[i];
      if (shown.length < SHOWN_FIRST && !shown.some((f) => f.name === name)) shown.push({ name, bytes: bytes.slice() });
    }
    for (const { name, bytes } of files) output.set(name, bytes);
    post(news, shown);
    timing.handing += performance.now() - began;
  };
  // The decode pass's reads: the next bytes of the recording opened last.
  // It is read in pieces the size of a slab, into slabs (made ready, and
  // taken in again once decoded), the next four pieces while the engine
  // decodes this one: a read is a promise, and the engine waits for one
  // (without blocking the worker) only when it has decoded a piece before
  // the next one is there. (The browser reads a File some 100 KB at a time
  // whatever the piece, so larger pieces would save no trips; four, as the
  // reader's thread shares the processor with the page and may be late.)
  const PIECE = SLAB;
  const PIECES_AHEAD = 4;
  let reading = null;
  const readNext = (r) => {
    while (r.next.length < PIECES_AHEAD && r.at < r.file.size) {
      // The first piece is small, so that decoding starts soon.
      const size = r.at ? PIECE : 1 << 20;
      r.next.push(readPiece(size));
      r.at += size;
    }
  };
  hooks.onOpen = (path) => {
    const file = byPath.get(path);
    reading = file ? { file, at: 0, ahead: new Uint8Array(0), used: 0, next: [] } : null;
    if (reading) {
      openForReading(file);
      readNext(reading);
    }
    return !!file;
  };
  hooks.onRead = (size) => {
    const r = reading;
    const give = () => {
      const bytes = r.ahead.subarray(r.used, r.used + size);
      r.used += bytes.length;
      return bytes;
    };
    if (r.used < r.ahead.length || !r.next.length) return give();
    const began = performance.now();
    // At each piece the engine lets the worker take its messages (the
    // reader's pieces, the slabs made meanwhile) even when the piece is
    // already here: a promise already kept would go on before them.
    return r.next.shift().then(turn).then((bytes) => {
      timing.reading += performance.now() - began;
      if (bytes === null) return null;
      // The piece taken in is read into again.
      if (r.ahead.buffer.byteLength) spare.push(r.ahead.buffer);
      r.ahead = bytes;
      r.used = 0;
      readNext(r);
      return give();
    });
  };
  hooks.onMergeSummary = (text) => { summary = text; };

  for (const path of byPath.keys()) engine.ccall('kss_add_recording', null, ['string'], [path]);
  const began = performance.now();
  if (mode === 'merge') engine.ccall('kss_merge', 'number', ['string'], [zipName]);
  else await engine.ccall('kss_decode', 'number', [], [], { async: true });
  timing.pass = performance.now() - began;
  progress = 1;
  post();
  postMessage({ type: 'done', mode, recordings: names, summary, files: output.size, timing });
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
  if (data.type === 'get') {
    // Copies of their own (a file is a view into a slab), handed over.
    const files = data.names.filter((name) => output.has(name)).map((name) => ({ name, bytes: output.get(name).slice() }));
    postMessage({ type: 'files', files }, files.map((f) => f.bytes.buffer));
    return;
  }
  try {
    await run(data);
  } catch (error) {
    postMessage({ type: 'error', message: String(error && error.message || error) });
  } finally {
    preparing = setTimeout(prepareForRuns, PREPARE_AFTER_MS);
  }
};
