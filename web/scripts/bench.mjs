// The web build's speed, in headless Chromium, beside the native build in
// the same run: frame times against the baseline-lanes (SSE2) libraries,
// the frames per second the page shows while playing, and saving a video
// against `kviz render --video`. Prints markdown tables. Both sides render the
// same blocks: 800 samples (a 60 fps frame at 48 kHz) in a row from the same
// music, 10 untimed frames, then 600 timed (--frames N).
//
//   taskset -c 2,3 node web/scripts/bench.mjs [--runs 5] [--frames 600] [--play 20] [--save 60]
//       [--only-frames | --only-play | --only-save] [--4k] [--screen-2d]
//       [--plugins halo_trace,glow_line]
//   (one table alone; the playing table at 4K alone, or on the 2D context;
//   some of the plug-ins only)
//
// Needs the release build (kviz and the test copies of the plug-ins) and the
// page built (npm run build). Run it on an idle machine.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, music, openPage, repoDir, serve, servedPack, state, until, writeTemp } from '../tests/support.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const runs = arg('runs', 5);
const playSeconds = arg('play', 20);
const saveSeconds = arg('save', 60);
const only = process.argv.includes('--only-play');
const framesOnly = process.argv.includes('--only-frames');
const saveOnly = process.argv.includes('--only-save');
const screen = process.argv.includes('--screen-2d') ? '&screen=2d' : '';
const chosen = process.argv.indexOf('--plugins');
const PACK = servedPack().map((p) => p.name);
const plugins = chosen > 0 ? process.argv[chosen + 1].split(',') : PACK;
for (const id of plugins) if (!PACK.includes(id)) throw new Error(`no plug-in named ${id}; the pack: ${PACK.join(', ')}`);
const kRate = 48000;
const kFps = 60;
const kSamples = kRate / kFps; // a frame's block at 60 fps, both sides
const kFrames = arg('frames', 600);
const kviz = join(repoDir, 'build', 'release', 'tools', 'kviz', 'kviz');
const baseline = join(repoDir, 'build', 'release', 'test_fixtures', 'baseline_lanes');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => `${(((Math.max(...xs) - Math.min(...xs)) / median(xs)) * 100).toFixed(0)} %`;

const widest = join(repoDir, 'build', 'release', 'plugins');

function nativeMs(plugin, size, wav, folder = baseline) {
  const out = execFileSync(kviz, ['bench', join(folder, `lib${plugin}.so`), '--size', size, '--frames', String(kFrames), '--samples', String(kSamples), '--repetitions', '1', '-i', wav], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const row = out.split('\n').find((line) => line.startsWith(`| ${plugin} `));
  return Number(row.split('|')[3]);
}

const dir = mkdtempSync(join(tmpdir(), 'kivo-bench-'));
const server = await serve();
const browser = await launch();
try {
  console.log(`load average at the start: ${loadavg()[0].toFixed(2)}; ${runs} runs each, medians, spread = (max - min) / median\n`);
  const wav = writeTemp(dir, 'music.wav', music(kRate, Math.max(playSeconds, 30)));

  // 1. Frame times.
  if (!only && !saveOnly) {
  console.log(`| plug-in | size | WebAssembly SIMD ms | spread | plain ms | native SSE2 ms | spread | SIMD / SSE2 | native widest lanes ms |`);
  console.log(`|---|---|---:|---:|---:|---:|---:|---:|---:|`);
  const pages = {};
  for (const lanes of ['simd', 'plain']) {
    pages[lanes] = (await openPage(browser, server.url, `size=64x36&lanes=${lanes}`)).page;
    await pages[lanes].setInputFiles('#file', wav);
    await until(pages[lanes], (s) => s.sound !== null, 'the music to open');
    await pages[lanes].click('#pause');
  }
  for (const size of ['1920x1080', '3840x2160']) {
    const [width, height] = size.split('x').map(Number);
    for (const plugin of plugins) {
      const simd = [], plain = [], native = [], wide = [];
      for (let r = 0; r < runs; r++) {
        native.push(nativeMs(plugin, size, wav));
        wide.push(nativeMs(plugin, size, wav, widest));
        simd.push(await pages.simd.evaluate((job) => window.kivo.bench(job), { plugin, width, height, samples: kSamples, warmup: 10, frames: kFrames }));
        if (size === '1920x1080' && r < 3) plain.push(await pages.plain.evaluate((job) => window.kivo.bench(job), { plugin, width, height, samples: kSamples, warmup: 10, frames: 30 }));
      }
      console.log(`| ${plugin} | ${size} | ${median(simd).toFixed(2)} | ${spread(simd)} | ${plain.length ? median(plain).toFixed(2) : ''} | ${median(native).toFixed(2)} | ${spread(native)} | ${(median(simd) / median(native)).toFixed(2)} | ${median(wide).toFixed(2)} |`);
    }
  }
  for (const page of Object.values(pages)) await page.close();
  }

  // 2. Frames shown while playing, at the display's rate.
  if (!framesOnly && !saveOnly) {
  console.log(`\n| plug-in | size | frames shown per second | render ms (median of shown frames) | screen |`);
  console.log(`|---|---|---:|---:|---|`);
  for (const [width, height] of process.argv.includes("--4k") ? [[3840, 2160]] : [[1920, 1080], [3840, 2160]]) {
    for (const plugin of plugins) {
      const { page } = await openPage(browser, server.url, `plugin=${plugin}${screen}`);
      // The canvas fills the page below the header: the window is made as much taller.
      await page.setViewportSize({ width, height });
      await page.setViewportSize({ width, height: 2 * height - (await page.$eval('#view', (c) => c.clientHeight)) });
      await page.setInputFiles('#file', wav);
      await until(page, (s) => s.shown?.width === width && s.shown?.height === height, `${plugin} at ${width} x ${height}`);
      const renderMs = [];
      const first = await state(page);
      const started = Date.now();
      while (Date.now() - started < playSeconds * 1000) {
        await page.waitForTimeout(250);
        renderMs.push((await state(page)).shown.renderMs);
      }
      const last = await state(page);
      const shownPerSecond = (last.shownCount - first.shownCount) / ((Date.now() - started) / 1000);
      console.log(`| ${plugin} | ${width} x ${height} | ${shownPerSecond.toFixed(1)} | ${median(renderMs).toFixed(2)} | ${last.screen} |`);
      await page.close();
    }
  }

  }

  // 3. Saving as VP9, against kviz.
  if (!only && !framesOnly) {
  const song = writeTemp(dir, 'save.wav', music(kRate, saveSeconds));
  const page = (await openPage(browser, server.url, 'size=64x36')).page;
  await page.setInputFiles('#file', song);
  await until(page, (s) => s.sound !== null, 'the music to open');
  await page.click('#pause');
  const web = [], native = [];
  for (let r = 0; r < runs; r++) {
    await page.click('#save');
    await page.selectOption('#save-format', 'webm');
    await page.selectOption('#save-size', '1280x720');
    await page.fill('#save-fps', '30');
    const before = (await state(page)).saves.length;
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 600_000 }), page.click('#save-start-button')]);
    await download.path();
    const saved = await until(page, (s) => s.saves.length > before, 'the save', 600);
    web.push(saved.saves.at(-1).seconds);
    await page.keyboard.press('Escape');
    const out = join(dir, 'kviz.webm');
    const t0 = process.hrtime.bigint();
    execFileSync(kviz, ['render', 'halo_trace', '-i', song, '--size', '1280x720', '--fps', '30', '--video', out, '--force'], { stdio: 'ignore' });
    native.push(Number(process.hrtime.bigint() - t0) / 1e9);
    rmSync(out);
  }
  console.log(`\n| saving ${saveSeconds} s of halo_trace, 1280 x 720, 30 fps, VP9 | seconds | × real time | spread |`);
  console.log(`|---|---:|---:|---:|`);
  console.log(`| the page (WebCodecs, mediabunny) | ${median(web).toFixed(1)} | ${(saveSeconds / median(web)).toFixed(1)} | ${spread(web)} |`);
  console.log(`| kviz render --video x.webm | ${median(native).toFixed(1)} | ${(saveSeconds / median(native)).toFixed(1)} | ${spread(native)} |`);
  console.log(`\nload average at the end: ${loadavg()[0].toFixed(2)}`);
  await page.close();
  }
} finally {
  await browser.close();
  await server.close();
  rmSync(dir, { recursive: true, force: true });
}
