// The page: hands the chosen recordings to the worker (which runs the
// engine), and shows what comes back: a progress bar, the pictures as they
// arrive (newest first), a large view, and the files as a zip. It decodes
// nothing itself.
'use strict';

const $ = (id) => document.getElementById(id);
const ui = {
  drop: $('drop'), files: $('files'), merge: $('merge'), progress: $('progress'), status: $('status'),
  messages: $('messages'), count: $('count'), search: $('search'), downloadAll: $('download-all'),
  gallery: $('gallery'), more: $('more'), reportBox: $('report-box'), report: $('report'),
  viewer: $('viewer'), viewerImg: $('viewer-img'), stage: $('stage'), viewerName: $('viewer-name'),
  viewerDesc: $('viewer-desc'), viewerTime: $('viewer-time'), viewerMissing: $('viewer-missing'),
  viewerMap: $('viewer-map'), viewerSave: $('viewer-save'), zoomLevel: $('zoom-level'),
};

const PAGE = 60;  // tiles drawn at first, and added by "Show more"

const worker = new Worker(URL.createObjectURL(
  new Blob([$('worker-source').textContent], { type: 'text/javascript' })));

// One run: what the worker said about the recordings given last.
let run = null;
function newRun(mode, names) {
  arrived.length = 0;
  run = {
    mode, names, busy: true,
    files: new Map(),        // name -> {name, data, url, waiting}: the files as written last
    pictures: [],            // in the order they were listed
    thumbnails: new Map(),   // list index -> picture, to pair descriptions
    descriptions: new Map(), // list index -> text
    recordings: [],
    shown: PAGE,
    firstShown: false,
  };
}

// --- Choosing recordings ---------------------------------------------------------

function start(fileList) {
  const files = Array.from(fileList);
  if (!files.length) return;
  if (run && run.busy) {
    say('Wait until the recordings under way are decoded.', true);
    return;
  }
  performance.clearMarks();
  performance.clearMeasures();
  performance.mark('kss:start');
  const mode = ui.merge.checked && files.length > 1 ? 'merge' : 'decode';
  newRun(mode, files.map((f) => f.name));
  ui.messages.replaceChildren();
  ui.report.textContent = '';
  ui.reportBox.hidden = true;
  ui.downloadAll.disabled = true;
  ui.gallery.setAttribute('aria-busy', 'true');
  setProgress(0);
  ui.status.textContent = `${mode === 'merge' ? 'Merging' : 'Decoding'} ${describeNames(run.names)}…`;
  render();
  worker.postMessage({ type: 'run', mode, files, zipName: zipName() });
}

function describeNames(names) {
  return names.length <= 3 ? names.join(', ') : `${names.length} recordings`;
}

ui.files.addEventListener('change', () => {
  start(ui.files.files);
  ui.files.value = '';
});
for (const type of ['dragenter', 'dragover']) {
  ui.drop.addEventListener(type, (e) => {
    e.preventDefault();
    ui.drop.classList.add('over');
  });
}
ui.drop.addEventListener('dragleave', () => ui.drop.classList.remove('over'));
ui.drop.addEventListener('drop', (e) => {
  e.preventDefault();
  ui.drop.classList.remove('over');
  start(e.dataTransfer.files);
});
// A file dropped beside the field is not opened by the browser instead.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => e.preventDefault());

// --- What the worker says --------------------------------------------------------

// Batches are taken a slice at a time, so that the page's thread is never
// held long however much a batch brings: a batch's news comes as lines of
// JSON text (as UTF-8 bytes), parsed one line at a time, and its items are
// taken a few at a time, the clock looked at in between. The end of a run
// waits its turn.
const pending = [];   // {data, pieces: its lines, piece: the next to parse, items: the piece under way, at}
const utf8 = new TextDecoder();
let pumping = false;
// A slice's budget: well below the 50 ms a task may take, as the page's
// thread shares the processor with the worker (and other programs).
const SLICE_MS = 4;

function pump() {
  const until = performance.now() + SLICE_MS;
  while (pending.length && performance.now() < until) {
    const entry = pending[0];
    const { data } = entry;
    if (data.type === 'done') {
      pending.shift();
      finish(data);
      continue;
    }
    if (!entry.items) {
      entry.pieces ??= data.news ? utf8.decode(data.news).split('\n') : [];
      if (entry.piece < entry.pieces.length) {
        entry.items = JSON.parse(entry.pieces[entry.piece++]);
        entry.at = 0;
        continue;
      }
      if (data.progress !== undefined) showProgress(data.progress);
      pending.shift();
      continue;
    }
    const end = Math.min(entry.items.length, entry.at + 25);
    for (let i = entry.at; i < end; i++) take(entry.items[i], data);
    entry.at = end;
    if (end === entry.items.length) entry.items = null;
  }
  scheduleRender();
  if (pending.length) setTimeout(pump, 0);
  else pumping = false;
}

// The bar moves at most four times a second: each move is a frame for the
// page's thread to draw while the worker needs the processor.
const PROGRESS_EVERY_MS = 250;
let progressTimer = 0;
let progressMoved = 0;
let progressValue = 0;
function showProgress(value) {
  progressValue = value;
  if (progressTimer) return;
  progressTimer = setTimeout(() => {
    progressTimer = 0;
    progressMoved = performance.now();
    ui.progress.value = progressValue;
  }, Math.max(0, progressMoved + PROGRESS_EVERY_MS - performance.now()));
}
function setProgress(value) {
  clearTimeout(progressTimer);
  progressTimer = 0;
  ui.progress.value = value;
}

worker.onmessage = ({ data }) => {
  if (data.type === 'ready') {
    // The worker has an engine waiting for recordings (web/bench.mjs
    // measures from here, as a user's first drop comes some seconds
    // after the page opens).
    performance.mark('kss:ready');
  } else if (data.type === 'batch' || data.type === 'done') {
    pending.push({ data, pieces: null, piece: 0, items: null, at: 0 });
    if (!pumping) {
      pumping = true;
      setTimeout(pump, 0);
    }
  } else if (data.type === 'files') {
    gotFiles(data.files);
  } else if (data.type === 'zip') {
    save(data.blob, zipName());
  } else if (data.type === 'error') {
    run.busy = false;
    ui.status.textContent = 'Decoding stopped.';
    say(`The decoder failed: ${data.message}`, true);
  }
};
worker.onerror = (e) => {
  if (run) run.busy = false;
  say(`The decoder could not start: ${e.message || 'unknown error'}`, true);
};

// An item of a batch's news.
function take(item, batch) {
  switch (item.type) {
    case 'file': {
      // Written again: tiles made from now on show the file as it is now.
      const file = run.files.get(item.name);
      if (file) {
        file.url = null;
        file.data = null;
      }
      break;
    }
    case 'picture': {
      // Its file comes with the batch when it is among the newest.
      const picture = item;
      picture.description = '';
      batch.shownByName ??= new Map(batch.shown.map((f) => [f.name, f]));
      const shown = batch.shownByName.get(item.name);
      if (shown) {
        const file = fileOf(item.name);
        if (!file.url) file.data = shown.bytes;
      }
      if (picture.kind === 'thumbnail') {
        run.thumbnails.set(picture.index, picture);
        picture.description = run.descriptions.get(picture.index) ?? '';
      }
      run.pictures.push(picture);
      break;
    }
    case 'description': {
      run.descriptions.set(item.index, item.text);
      const picture = run.thumbnails.get(item.index);
      if (picture) picture.description = item.text;
      break;
    }
    case 'failure':
    case 'note':
      say(item.text, true);
      break;
  }
}

// A file the worker has, by name; its bytes come when it is shown. (Known
// here only once shown or sent: a run lists tens of thousands.)
function fileOf(name) {
  let file = run.files.get(name);
  if (!file) {
    file = { name, data: null, url: null, waiting: [] };
    run.files.set(name, file);
  }
  return file;
}

function finish(data) {
  run.busy = false;
  run.recordings = data.recordings;
  performance.mark('kss:done');
  // The worker's own figures, for web/bench.mjs.
  for (const [what, ms] of Object.entries(data.timing)) performance.measure(`kss:worker-${what}`, { start: 0, duration: ms });
  setProgress(1);
  const n = run.pictures.length;
  ui.status.textContent = `${data.mode === 'merge' ? 'Merged' : 'Decoded'} ${describeNames(data.recordings)}: ` +
    `${n} ${n === 1 ? 'picture' : 'pictures'}.`;
  if (data.summary) {
    ui.report.textContent = data.summary;
    ui.reportBox.hidden = false;
  }
  ui.downloadAll.disabled = data.files === 0;
  scheduleRender();
}

function say(text, problem = false) {
  const li = document.createElement('li');
  li.textContent = text;
  if (problem) li.className = 'problem';
  ui.messages.append(li);
}

// --- The gallery -----------------------------------------------------------------

// While a run brings pictures, the gallery is drawn once a second, with
// fewer tiles: every batch changes the tiles at the top (newest first), and
// drawing them more often takes the processor from the worker and holds the
// page's thread. The first picture is drawn at once.
const RENDER_EVERY_MS = 1000;
const PAGE_WHILE_BUSY = 15;
let renderTimer = 0;
let lastRender = 0;
function scheduleRender() {
  if (renderTimer) return;
  const wait = run && run.busy && run.firstShown ? Math.max(0, lastRender + RENDER_EVERY_MS - performance.now()) : 0;
  renderTimer = setTimeout(() => requestAnimationFrame(() => {
    renderTimer = 0;
    lastRender = performance.now();
    render();
  }), wait);
}

// A picture gets its URL when it is first shown: a data: URL of its bytes,
// made here. (A blob: URL is a call into the browser's own process, and the
// page's thread waits for the answer while that process is busy reading the
// recording for the worker.)
// The worker keeps the files; with a batch it sends the newest ones (those
// the gallery shows first), and any other is asked for when it is shown.
// Asked while a run goes on, it comes when the run ends.
let asked = new Set();
function withUrl(file, use) {
  if (!file.url && file.data) file.url = dataUrl(file.name, file.data);
  if (file.url) {
    use(file.url);
    return;
  }
  file.waiting.push(use);
  if (!asked.size) queueMicrotask(() => {
    worker.postMessage({ type: 'get', names: Array.from(asked) });
    asked = new Set();
  });
  asked.add(file.name);
}

const MEDIA_TYPES = { jpg: 'image/jpeg', bmp: 'image/bmp' };
function dataUrl(name, bytes) {
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  const type = MEDIA_TYPES[name.slice(name.lastIndexOf('.') + 1)] || 'application/octet-stream';
  return `data:${type};base64,${btoa(text)}`;
}

// They are shown a slice at a time too.
const arrived = [];
function gotFiles(files) {
  arrived.push(...files);
  if (arrived.length === files.length) setTimeout(showArrived, 0);
}
function showArrived() {
  const until = performance.now() + SLICE_MS;
  while (arrived.length && performance.now() < until) {
    const { name, bytes } = arrived.shift();
    const file = run && run.files.get(name);
    if (!file || file.url) continue;
    file.data = bytes;
    const waiting = file.waiting;
    file.waiting = [];
    for (const use of waiting) withUrl(file, use);
  }
  if (arrived.length) setTimeout(showArrived, 0);
}

// Newest first, through the search.
function visiblePictures() {
  if (!run) return [];
  const words = ui.search.value.toLowerCase().split(/\s+/).filter(Boolean);
  const out = [];
  for (let i = run.pictures.length - 1; i >= 0; i--) {
    const p = run.pictures[i];
    if (!words.length) {
      out.push(p);
      continue;
    }
    const text = `${p.name} ${p.description} ${p.time || ''}`.toLowerCase();
    if (words.every((w) => text.includes(w))) out.push(p);
  }
  return out;
}

const tiles = new WeakMap();  // picture -> its tile
const TILES_PER_FRAME = 5;
// What the drawing under way shows: the pictures chosen when it began. A
// drawing that takes several frames keeps to them, so that pictures coming
// meanwhile (the newest, shown first) wait for the next drawing rather than
// starting this one over at every frame.
let drawing = null;
let drawFrame = 0;  // the frame that goes on with it
function render() {
  drawing = null;
  cancelAnimationFrame(drawFrame);
  drawFrame = 0;
  draw();
}
function draw() {
  if (!drawing) {
    const list = visiblePictures();
    const total = run ? run.pictures.length : 0;
    ui.count.textContent = total ? (list.length === total ? `(${total})` : `(${list.length} of ${total})`) : '';
    drawing = { list, shown: list.slice(0, run ? (run.busy ? Math.min(run.shown, PAGE_WHILE_BUSY) : run.shown) : 0) };
  }
  const { list, shown } = drawing;
  // New tiles are made a few milliseconds' worth per frame, and a few at a
  // time: laying a new tile out (its text, its picture) costs the frame
  // that shows it more than making it. The gallery shows those made so far,
  // in their places, and the next frame adds more.
  const until = performance.now() + SLICE_MS;
  let made = 0;
  let unfinished = false;
  const wanted = [];
  for (const p of shown) {
    let tile = tiles.get(p);
    if (!tile) {
      if (made === TILES_PER_FRAME || performance.now() > until) {
        unfinished = true;
        continue;
      }
      tile = makeTile(p);
      tiles.set(p, tile);
      made++;
    } else if (tile.dataset.description !== p.description) {
      tile.querySelector('.desc').textContent = p.description;
      tile.dataset.description = p.description;
    }
    wanted.push(tile);
  }
  // Move only what changed, so focus and the scroll position stay.
  const current = Array.from(ui.gallery.children);
  if (current.length !== wanted.length || current.some((t, i) => t !== wanted[i])) {
    const focused = document.activeElement;
    ui.gallery.replaceChildren(...wanted);
    if (focused && wanted.some((t) => t.contains(focused))) focused.focus({ preventScroll: true });
  }
  // The run's first picture is on screen with the first tile, whether or
  // not the drawing has made the others yet.
  if (run && !run.firstShown && wanted.length) {
    run.firstShown = true;
    const img = wanted[0].querySelector('img');
    const shownNow = () => performance.mark('kss:first-picture');
    if (img.complete && img.naturalWidth) shownNow();
    else img.addEventListener('load', shownNow, { once: true });
  }
  if (unfinished) {
    drawFrame = requestAnimationFrame(() => {
      drawFrame = 0;
      draw();
    });
    return;
  }
  drawing = null;
  ui.more.hidden = list.length <= shown.length;
  // Busy until the gallery shows what a finished run brought.
  ui.gallery.setAttribute('aria-busy', String(!!(run && run.busy)));
}

function makeTile(p) {
  const li = document.createElement('li');
  li.className = 'tile' + (p.missing && p.missing.length ? ' incomplete' : '');
  li.dataset.name = p.name;
  li.dataset.description = p.description;
  const open = document.createElement('button');
  open.type = 'button';
  open.className = 'open';
  const frame = document.createElement('span');
  frame.className = 'frame';
  const img = document.createElement('img');
  img.alt = '';
  img.decoding = 'async';
  withUrl(fileOf(p.name), (url) => { img.src = url; });
  frame.append(img);
  const name = span('name', p.name);
  const desc = span('desc', p.description);
  open.append(frame, name, desc);
  if (p.time) open.append(span('time', `Received ${p.time}`));
  if (p.missing && p.missing.length) open.append(span('missing', missingWords(p)));
  open.setAttribute('aria-label', p.name);
  open.setAttribute('aria-describedby', '');
  open.addEventListener('click', () => openViewer(p));
  li.append(open);
  const map = chunkMap(p);
  if (map) li.append(map);
  const save = document.createElement('a');
  save.className = 'save';
  withUrl(fileOf(p.name), (url) => { save.href = url; });
  save.download = p.name;
  save.textContent = `Download ${p.name}`;
  li.append(save);
  // What a screen reader says for the tile's button: name, description, state.
  open.setAttribute('aria-label', [p.name, p.description, p.time && `received ${p.time}`,
    p.missing && p.missing.length && missingWords(p)].filter(Boolean).join(', '));
  open.removeAttribute('aria-describedby');
  return li;
}

function span(className, text) {
  const s = document.createElement('span');
  s.className = className;
  s.textContent = text;
  return s;
}

function missingWords(p) {
  return `incomplete: ${p.missingPhrase}`;
}

// The chunks of a thumbnail, the file's first on the left: green arrived,
// red missing; after a merge coloured by the recording that gave it.
function chunkMap(p) {
  if (p.kind !== 'thumbnail' || !p.chunks || !(p.sources || (p.missing && p.missing.length))) return null;
  const map = document.createElement('div');
  map.className = 'chunkmap';
  const missing = new Set(p.missing);
  for (let n = p.chunks; n >= 1; n--) {
    const cell = document.createElement('span');
    const source = p.sources ? p.sources[n - 1] : 0;
    if (missing.has(n)) cell.className = 'missing';
    else if (p.sources) cell.className = `s${source % 6}`;
    cell.title = missing.has(n) ? `chunk ${n}: missing`
      : p.sources ? `chunk ${n}: ${run.recordings[source] ?? ''}` : `chunk ${n}`;
    map.append(cell);
  }
  map.setAttribute('role', 'img');
  map.setAttribute('aria-label', `Chunk map of ${p.chunks} chunks` +
    (missing.size ? `, ${p.missingPhrase}` : ', all arrived'));
  return map;
}

ui.search.addEventListener('input', () => {
  if (run) run.shown = PAGE;
  render();
});
ui.more.addEventListener('click', () => {
  run.shown += PAGE;
  render();
});

// --- Download all ----------------------------------------------------------------

// The worker keeps the files and makes the zip; it comes back as a message.
ui.downloadAll.addEventListener('click', () => worker.postMessage({ type: 'zip' }));

function zipName() {
  return run && run.mode === 'merge' ? 'kelvora-merge.zip' : 'kelvora-pictures.zip';
}

function save(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// --- The large view --------------------------------------------------------------

let viewing = null;
let zoom = 0;  // 0: fit to the window

function openViewer(p) {
  viewing = p;
  zoom = 0;
  ui.viewerImg.removeAttribute('src');
  withUrl(fileOf(p.name), (url) => { if (viewing === p) ui.viewerImg.src = url; });
  ui.viewerImg.alt = p.description ? `${p.name}: ${p.description}` : p.name;
  ui.viewerName.textContent = p.name;
  ui.viewerDesc.textContent = p.description;
  ui.viewerTime.textContent = p.time ? `Received ${p.time}` : 'No reception time recorded';
  ui.viewerMissing.textContent = p.missing && p.missing.length ? missingWords(p) : '';
  ui.viewerMap.replaceChildren(...[chunkMap(p)].filter(Boolean));
  ui.viewerSave.removeAttribute('href');
  withUrl(fileOf(p.name), (url) => { if (viewing === p) ui.viewerSave.href = url; });
  ui.viewerSave.download = p.name;
  ui.viewerSave.textContent = `Download ${p.name}`;
  if (!ui.viewer.open) ui.viewer.showModal();
  if (ui.viewerImg.complete) applyZoom();
  else ui.viewerImg.addEventListener('load', applyZoom, { once: true });
}

function applyZoom() {
  const img = ui.viewerImg;
  const fit = Math.min(ui.stage.clientWidth / img.naturalWidth, ui.stage.clientHeight / img.naturalHeight) || 1;
  const scale = zoom || fit;
  img.style.width = `${Math.max(1, Math.round(img.naturalWidth * scale))}px`;
  img.classList.toggle('enlarged', scale > 1);
  ui.zoomLevel.textContent = `${Math.round(scale * 100)} %`;
}

function setZoom(factor) {
  const img = ui.viewerImg;
  const now = zoom || Math.min(ui.stage.clientWidth / img.naturalWidth, ui.stage.clientHeight / img.naturalHeight);
  zoom = Math.min(32, Math.max(1 / 16, now * factor));
  applyZoom();
}

function step(by) {
  const list = visiblePictures();
  const i = list.indexOf(viewing);
  if (i >= 0 && list[i + by]) openViewer(list[i + by]);
}

$('zoom-in').addEventListener('click', () => setZoom(1.25));
$('zoom-out').addEventListener('click', () => setZoom(0.8));
$('zoom-fit').addEventListener('click', () => { zoom = 0; applyZoom(); });
$('zoom-one').addEventListener('click', () => { zoom = 1; applyZoom(); });
$('prev').addEventListener('click', () => step(-1));
$('next').addEventListener('click', () => step(1));
$('close').addEventListener('click', () => ui.viewer.close());
ui.stage.addEventListener('wheel', (e) => {
  e.preventDefault();
  setZoom(e.deltaY < 0 ? 1.25 : 0.8);
}, { passive: false });
ui.viewer.addEventListener('keydown', (e) => {
  if (e.target instanceof HTMLButtonElement && (e.key === 'Enter' || e.key === ' ')) return;
  const keys = { '+': () => setZoom(1.25), '=': () => setZoom(1.25), '-': () => setZoom(0.8),
    f: () => { zoom = 0; applyZoom(); }, F: () => { zoom = 0; applyZoom(); }, 1: () => { zoom = 1; applyZoom(); },
    PageUp: () => step(-1), PageDown: () => step(1) };
  if (keys[e.key]) {
    e.preventDefault();
    keys[e.key]();
  }
});
ui.viewer.addEventListener('close', () => {
  const tile = Array.from(ui.gallery.children).find((t) => t.dataset.name === viewing?.name);
  tile?.querySelector('.open').focus();
});
window.addEventListener('resize', () => { if (ui.viewer.open && !zoom) applyZoom(); });
