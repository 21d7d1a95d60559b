// What the browser tests share: the built page on a static server of our own
// on 127.0.0.1, Debian's Chromium driven by playwright-core, WAV fixtures,
// and the same-maths native reference's frame digests.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const webDir = join(dirname(fileURLToPath(import.meta.url)), '..');
export const repoDir = join(webDir, '..');
export const referenceDir = process.env.KIVO_REFERENCE_DIR ?? join(repoDir, 'build', 'musl', 'reference');

// A build's pack.json: the plug-ins it built, in the pack's order, each with its files.
function readPack(folder, howToBuild) {
  const file = join(folder, 'pack.json');
  if (!existsSync(file)) throw new Error(`${file} is missing: ${howToBuild}`);
  return JSON.parse(readFileSync(file, 'utf8')).plugins;
}
// The page's plug-ins as built into web/dist: [{name, simd, plain}].
export const servedPack = () => readPack(join(webDir, 'dist', 'wasm'), 'npm run build');
// The musl reference's programs: [{name, reference}].
export const referencePack = () => readPack(referenceDir, 'cmake --preset musl && cmake --build --preset musl');

export function referenceProgram(plugin) {
  const entry = referencePack().find((p) => p.name === plugin);
  if (!entry) throw new Error(`the musl reference has no ${plugin}`);
  return join(referenceDir, entry.reference);
}

const kTypes = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.json': 'application/json', '.svg': 'image/svg+xml' };

// Cross-origin isolation: the page's timers then resolve to microseconds.
export const isolation = { 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' };

// Serves web/dist, the page as built, as any static file server would;
// `replaced` gives other bodies for some paths ({'/wasm/pack.json': text}).
export async function serve(replaced = {}) {
  const root = join(webDir, 'dist');
  if (!existsSync(join(root, 'index.html'))) throw new Error('web/dist is missing: run npm run build first');
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(root, path.endsWith('/') ? `${path}index.html` : path);
    try {
      const body = replaced[path] ?? readFileSync(file);
      response.writeHead(200, { 'content-type': kTypes[extname(file)] ?? 'application/octet-stream', ...isolation });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  // Closing ends the browser's open connections too, a speculative one it has sent nothing on
  // among them, which would otherwise hold the close until the browser goes.
  const close = () => new Promise((done) => {
    server.close(done);
    server.closeAllConnections();
  });
  return { url: `http://127.0.0.1:${server.address().port}/`, close };
}

export function chromiumPath() {
  if (process.env.KIVO_CHROMIUM) return process.env.KIVO_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(':')) for (const name of ['chromium', 'chromium-browser']) if (existsSync(join(dir, name))) return join(dir, name);
  throw new Error('no chromium on PATH (Debian: apt-get install chromium), or set KIVO_CHROMIUM');
}

// Headless Chromium with a fresh profile (playwright-core makes one for each
// launch), and one browser context for its pages, as a user's tabs share one;
// `extra` adds flags (the fake microphone).
export async function launch(extra = []) {
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: process.env.KIVO_HEADED !== '1', // KIVO_HEADED=1 under xvfb-run: a real window
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--autoplay-policy=no-user-gesture-required', ...extra,
    ],
  });
  const context = await browser.newContext({ viewport: { width: 800, height: 500 }, acceptDownloads: true });
  return { browser, context, close: () => browser.close() };
}

// A page of the site in the browser's context. `errors` gathers the page's
// uncaught errors, and the console's errors (a failed request among them).
// `before` runs in the page ahead of its own scripts (to take a feature away).
export async function openPage(browser, url, query = '', before = null) {
  const page = await browser.context.newPage();
  if (before) await page.addInitScript(before);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => m.type() === 'error' && errors.push(`console: ${m.text()} (${m.location().url})`));
  await page.goto(`${url}?${query}`);
  await page.evaluate(() => window.kivo.ready);
  return { page, errors };
}

export const state = (page) => page.evaluate(() => window.kivo.state());
export const trace = (page) => page.evaluate(() => window.kivo.trace());

// The trace cut at each kivo_viz_init into runs, [{from, frames}], once it is
// checked: the first init at frame 0 before any render, every later one where
// the trace shows frames skipped (a display stalled past the catch-up limit),
// for a fresh start that skips nothing only loses the plug-in's state, and the
// frames once and in order within a run.
export function traceRuns(entries, plugin) {
  assert.deepEqual(entries[0], ['init', 0, plugin], 'an init at frame 0 comes before the first render');
  const runs = [];
  let next = 0;
  for (const entry of entries) {
    if (entry[0] === 'init') {
      const [, from, which] = entry;
      assert.equal(which, plugin, `an init of ${which} at frame ${from}`);
      if (runs.length) assert.ok(from > next, `a fresh start at frame ${from} that skipped nothing: frame ${next} was due`);
      runs.push({ from, frames: [] });
      next = from;
    } else {
      assert.equal(entry[0], next, `frame ${entry[0]} where frame ${next} was due: every block once and in order`);
      runs.at(-1).frames.push(entry);
      next++;
    }
  }
  return runs;
}

// The render calls of a trace, once it is checked for fresh starts: one
// kivo_viz_init of `plugin`, at frame 0, before any render, and no other.
export function traceFrames(entries, plugin) {
  const inits = entries.filter((e) => e[0] === 'init');
  assert.deepEqual(inits, [['init', 0, plugin]], 'one kivo_viz_init, at frame 0, and no other');
  assert.deepEqual(entries[0], ['init', 0, plugin], 'the init comes before the first render');
  return entries.filter((e) => e[0] !== 'init');
}

export async function until(page, test, what, seconds = 20) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const s = await state(page);
    if (test(s)) return s;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; state: ${JSON.stringify({ ...s, infos: undefined })}`);
    await page.waitForTimeout(50);
  }
}

// A 16-bit PCM WAV of `channels` from sample functions of t in seconds.
export function wav(rate, seconds, channels) {
  const n = Math.round(rate * seconds);
  const data = Buffer.alloc(n * channels.length * 2);
  for (let i = 0; i < n; i++)
    channels.forEach((f, c) => data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(f(i / rate) * 32767))), (i * channels.length + c) * 2));
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels.length, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * channels.length * 2, 28);
  header.writeUInt16LE(channels.length * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// Something like music: two voices that swell and move, a beat, some noise.
export function music(rate, seconds) {
  let seed = 7;
  const noise = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32 - 0.5) * 0.1;
  const beat = (t) => Math.exp(-((t * 2) % 1) * 8) * Math.sin(2 * Math.PI * 60 * t);
  return wav(rate, seconds, [
    (t) => 0.45 * Math.sin(2 * Math.PI * 220 * t) * (0.5 + 0.5 * Math.sin(2 * Math.PI * 0.7 * t)) + 0.3 * beat(t) + noise(),
    (t) => 0.35 * Math.sin(2 * Math.PI * (330 + 40 * Math.sin(3 * t)) * t) + 0.3 * beat(t) + noise(),
  ]);
}

export function tempDir() {
  return mkdtempSync(join(tmpdir(), 'kivo-web-test-'));
}

export function writeTemp(dir, name, bytes) {
  const path = join(dir, name);
  writeFileSync(path, bytes);
  return path;
}

// The reference's frames: [frame, first, count, digest] for each, the
// plug-in started at frame `from`.
export function referenceFrames(plugin, wavPath, fps, size, from = 0) {
  const program = referenceProgram(plugin);
  if (!existsSync(program)) throw new Error(`${program} is missing: cmake --preset musl && cmake --build --preset musl`);
  return execFileSync(program, [wavPath, String(fps), size, '--from', String(from)], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .map((line) => {
      const [frame, first, count, digest] = line.split(' ');
      return [Number(frame), Number(first), Number(count), digest];
    });
}
