// Screenshots of the page in headless Chromium, for the README and the
// review: the gallery after the sample, the large view of the incomplete
// thumbnail, a merge with its report, and the message for a file without
// pictures. Needs the built page (web/build.sh).
//
//   node web/tools/screenshots.mjs [OUT_DIR]   (default docs/screenshots)
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { choose, drop, launch, openPage, remove, root, sample, tempDir } from '../tests/harness.mjs';

const out = process.argv[2] || join(root, 'docs', 'screenshots');
const browser = await launch();
try {
  const shot = async (tab, name) => tab.screenshot({ path: join(out, name) });

  let { tab, context } = await openPage(browser);
  await tab.setViewportSize({ width: 1280, height: 900 });
  await shot(tab, 'web-start.png');
  await drop(tab, [sample('sample.kss')]);
  await tab.waitForFunction(() => Array.from(document.images).every((i) => i.complete));
  await shot(tab, 'web-gallery.png');
  await tab.locator('.tile.incomplete .open').click();
  await tab.getByRole('dialog').waitFor();
  await tab.keyboard.press('1');
  await tab.keyboard.press('+');
  await tab.keyboard.press('+');
  await shot(tab, 'web-large-view.png');
  await context.close();

  ({ tab, context } = await openPage(browser));
  await tab.setViewportSize({ width: 1280, height: 900 });
  await choose(tab, [sample('station-a.kss'), sample('station-b.kss')], { merge: true });
  await tab.locator('#report-box summary').click();
  await tab.waitForFunction(() => Array.from(document.images).every((i) => i.complete));
  await shot(tab, 'web-merge.png');
  await context.close();

  const dir = tempDir('shots');
  writeFileSync(join(dir, 'empty.kss'), '');
  ({ tab, context } = await openPage(browser));
  await tab.setViewportSize({ width: 1280, height: 500 });
  await choose(tab, [join(dir, 'empty.kss')]);
  await shot(tab, 'web-no-pictures.png');
  await context.close();
  remove(dir);
} finally {
  await browser.close();
}
console.log(out);
