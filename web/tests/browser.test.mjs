// The page in a real browser: what it writes is what kss-decode writes,
// byte for byte, from the disk (file://) and from a web server; it fetches
// nothing; input with no pictures says so; and it can be used without a
// mouse. Prints "N passed, N failed" last and exits non-zero on a failure.
import assert from 'node:assert/strict';
import { createReadStream, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import {
  benchRecording, choose, compareFolders, downloadAll, drop, launch, openPage, page as pagePath, reference, remove,
  sample, tempDir, waitReady,
} from './harness.mjs';

const tests = [];
const test = (name, body) => tests.push({ name, body });

let browser;

// Every request the page made stays on the page's own origin, its blob:
// and data: URLs: nothing from the network.
function assertFetchedNothing(requests, origin) {
  const outside = requests.filter((u) => !u.startsWith(origin) && !u.startsWith('blob:') && !u.startsWith('data:'));
  assert.deepEqual(outside, []);
}

async function assertSameAsKssDecode(tab, what, args) {
  const ref = reference(what, args);
  const got = await downloadAll(tab, what);
  try {
    assert.deepEqual(compareFolders(ref, got.files), []);
  } finally {
    remove(ref, got.dir);
  }
}

test('the sample dropped on the page from its folder gives kss-decode\'s files, the incomplete thumbnail marked', async () => {
  const { tab, context, requests, errors } = await openPage(browser);
  await drop(tab, [sample('sample.kss')]);
  await assertSameAsKssDecode(tab, 'sample', [sample('sample.kss')]);
  // 6 icons and 9 thumbnails; the last thumbnail lost chunk 6.
  await assert.doesNotReject(tab.getByText('Pictures (15)').waitFor());
  const incomplete = tab.locator('.tile.incomplete');
  assert.equal(await incomplete.count(), 1);
  assert.match(await incomplete.textContent(), /thumb_4B560109\.jpg.*chunk 6 missing/s);
  assert.equal(await incomplete.locator('.chunkmap span.missing').count(), 1);
  // A tile's own download link saves the picture's bytes, an icon and a
  // thumbnail alike.
  const ref = reference('links', [sample('sample.kss')]);
  try {
    for (const name of ['icon_6.bmp', 'thumb_4B560109.jpg']) {
      const [download] = await Promise.all([tab.waitForEvent('download'), tab.getByText(`Download ${name}`).click()]);
      assert.equal(download.suggestedFilename(), name);
      const saved = join(ref, `saved-${name}`);
      await download.saveAs(saved);
      assert.ok(readFileSync(saved).equals(readFileSync(join(ref, name))), `${name} as downloaded from its tile`);
    }
  } finally {
    remove(ref);
  }
  // Newest first: the last picture of the recording leads.
  assert.equal(await tab.locator('.tile').first().getAttribute('data-name'), 'thumb_4B560109.jpg');
  assertFetchedNothing(requests, 'file://');
  assert.deepEqual(errors, []);
  await context.close();
});

test('one page, three runs: each gives the files of its own recordings, the next engine made at once or after a pause', async () => {
  const { tab, context, errors } = await openPage(browser);
  try {
    await drop(tab, [sample('sample.kss')]);
    // At once: the engine for this run is made when it is asked for.
    await drop(tab, [sample('station-a.kss')]);
    await assertSameAsKssDecode(tab, 'second', [sample('station-a.kss')]);
    // After a pause: the engine made while the page waited.
    await waitReady(tab);
    await drop(tab, [sample('station-b.kss')]);
    await assertSameAsKssDecode(tab, 'third', [sample('station-b.kss')]);
    assert.equal(await tab.locator('.tile').count(), 15);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('two station recordings merged give kss-decode --merge\'s files, from a web server', async () => {
  const server = createServer((req, res) => {
    if (req.url !== '/' && req.url !== '/index.html') {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    createReadStream(pagePath).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  try {
    const { tab, context, requests, errors } = await openPage(browser, origin + '/');
    // Chosen in the other order: the merge takes them by name, as the window does.
    await choose(tab, [sample('station-b.kss'), sample('station-a.kss')], { merge: true });
    await assertSameAsKssDecode(tab, 'merge', ['--merge', sample('station-a.kss'), sample('station-b.kss')]);
    assert.match(await tab.locator('#report').textContent(), /^Merged 2 recordings/);
    assert.equal(await tab.locator('.tile.incomplete').count(), 1);
    assertFetchedNothing(requests, origin);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    server.close();
  }
});

test('random bytes and an empty file say that no pictures were found in them', async () => {
  const dir = tempDir('nothing');
  const random = join(dir, 'random.kss');
  const empty = join(dir, 'empty.kss');
  writeFileSync(random, randomBytes(256 * 1024).map((b) => (b === 0xc0 ? 0x00 : b)));
  writeFileSync(empty, '');
  const { tab, context, errors } = await openPage(browser);
  try {
    await choose(tab, [random, empty]);
    const messages = await tab.locator('#messages').textContent();
    assert.match(messages, /random\.kss does not look like a KISS recording: 100% of its bytes lie outside frames/);
    assert.match(messages, /no pictures found in empty\.kss: it is empty/);
    assert.equal(await tab.locator('.tile').count(), 0);
    assert.equal(await tab.getByRole('button', { name: 'Show more' }).isVisible(), false);
    assert.equal(await tab.getByRole('button', { name: 'Download all' }).isDisabled(), false,
      'the index kss-decode writes for them is there to download');
    await assertSameAsKssDecode(tab, 'nothing', [random, empty]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    remove(dir);
  }
});

test('keyboard only: choose, open the large view, zoom, step, close', async () => {
  const { tab, context } = await openPage(browser);
  await drop(tab, [sample('sample.kss')]);
  const first = tab.locator('.tile .open').first();
  assert.match(await first.getAttribute('aria-label'), /^thumb_4B560109\.jpg, .+, received .+, incomplete: chunk 6 missing$/);
  await first.focus();
  await tab.keyboard.press('Enter');
  const viewer = tab.getByRole('dialog');
  await viewer.waitFor();
  assert.equal(await tab.locator('#viewer-name').textContent(), 'thumb_4B560109.jpg');
  await tab.keyboard.press('1');
  assert.equal(await tab.locator('#zoom-level').textContent(), '100 %');
  await tab.keyboard.press('+');
  assert.equal(await tab.locator('#zoom-level').textContent(), '125 %');
  assert.equal(await tab.locator('#viewer-img').evaluate((img) => img.classList.contains('enlarged')), true);
  await tab.keyboard.press('PageDown');
  assert.notEqual(await tab.locator('#viewer-name').textContent(), 'thumb_4B560109.jpg');
  assert.match(await tab.locator('#viewer-save').getAttribute('download'), /^(icon_\d+\.bmp|thumb_[0-9A-F]{8}\.jpg)$/);
  await tab.keyboard.press('Escape');
  await viewer.waitFor({ state: 'hidden' });
  // Search narrows the gallery to what matches.
  await tab.getByLabel('Search').fill('icon_');
  await tab.getByText('Pictures (6 of 15)').waitFor();
  assert.equal(await tab.locator('.tile').count(), 6);
  await context.close();
});

test('a generated 100 MB recording dropped on the page gives kss-decode\'s files', async () => {
  const dir = tempDir('large');
  const recording = benchRecording(dir);
  const { tab, context, errors } = await openPage(browser);
  try {
    await choose(tab, [recording]);
    await assertSameAsKssDecode(tab, 'large', [recording]);
    // Most files reach the page only when it shows them: every tile shown,
    // and those "Show more" adds, gets its picture.
    const allShown = (count) => tab.waitForFunction((n) => {
      const images = Array.from(document.querySelectorAll('.tile img'));
      return images.length === n && images.every((i) => i.complete && i.naturalWidth > 0);
    }, count);
    await allShown(60);
    await tab.getByRole('button', { name: 'Show more' }).click();
    await allShown(120);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    remove(dir);
  }
});

let passed = 0;
let failed = 0;
browser = await launch();
try {
  // KSS_WEB_TEST picks the tests whose name holds it.
  for (const { name, body } of tests.filter((t) => t.name.includes(process.env.KSS_WEB_TEST || ''))) {
    const started = Date.now();
    try {
      await body();
      passed++;
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed++;
      console.log(`FAIL ${name}\n${error && error.stack || error}`);
    }
  }
} finally {
  await browser.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
