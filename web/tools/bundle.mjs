// Puts the page together as one index.html: the style, the page's script
// and the worker's source (the engine, the zip writer, the worker)
// inline, and a Content-Security-Policy that allows exactly these and
// nothing from anywhere else. One file opens the same from the disk
// (file://, where a worker can't be loaded from a file) and from a server.
//
//   node web/tools/bundle.mjs ENGINE.js OUT_DIR
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [engineFile, outDir] = process.argv.slice(2);
if (!engineFile || !outDir) {
  console.error('usage: node bundle.mjs ENGINE.js OUT_DIR');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const page = join(here, '..', 'page');
const read = (name) => readFileSync(join(page, name), 'utf8');

const inline = (what, text) => {
  if (/<\/script|<!--/i.test(text)) throw new Error(`${what} can't be put inline: it holds </script or <!--`);
  return text;
};
const style = read('style.css');
const script = inline('the page script', read('app.js'));
// The engine's module travels as base64 text beside its JavaScript, and so
// does the sample recording the worker warms the engine up with.
const engineWasm = readFileSync(engineFile.replace(/\.js$/, '.wasm')).toString('base64');
const warmUp = readFileSync(join(here, '..', '..', 'samples', 'sample.kss')).toString('base64');
const worker = inline('the worker', `const KSS_ENGINE_WASM = '${engineWasm}';\n` +
  `const KSS_WARM_UP_RECORDING = '${warmUp}';\n` + readFileSync(engineFile, 'utf8') +
  '\n' + read('zip.js') + '\n' + read('worker.js'));
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

// blob: for the worker (made from the inline source), data: for the pictures;
// 'wasm-unsafe-eval' lets the worker compile the engine; nothing connects.
const policy = [
  "default-src 'none'",
  `script-src ${hash(script)} blob: 'wasm-unsafe-eval'`,
  'worker-src blob:',
  `style-src ${hash(style)}`,
  'img-src data:',
  "connect-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const html = read('index.html')
  .replace('<!--POLICY-->', `<meta http-equiv="Content-Security-Policy" content="${policy}">`)
  .replace('<!--STYLE-->', () => `<style>${style}</style>`)
  .replace('<!--WORKER-->', () => `<script type="text/plain" id="worker-source">${worker}</script>`)
  .replace('<!--SCRIPT-->', () => `<script>${script}</script>`);
mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, 'index.html'), html);
