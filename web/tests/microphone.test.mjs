// The microphone, as Chromium's fake capture device fed a WAV: a second of
// silence, then a sweeping tone. The view follows it through the AudioWorklet:
// still frames while it is silent, moving ones once the tone starts. And a
// shared screen's sound, from the fake screen capture.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openPage, serve, tempDir, trace, traceFrames, until, wav, writeTemp } from './support.mjs';

let server, browser;
before(async () => {
  server = await serve();
  const tone = wav(48000, 3, [(t) => (t < 1 ? 0 : 0.6 * Math.sin(2 * Math.PI * (200 + 300 * t) * t))]);
  const file = writeTemp(tempDir(), 'tone.wav', tone);
  browser = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${file}`,
    '--auto-select-desktop-capture-source=Entire screen']);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('the microphone: still frames in the silence, changing ones when the tone starts', async () => {
  const { page, errors } = await openPage(browser, server.url, 'plugin=glow_line&size=160x90&trace');
  await page.click('#mic');
  await until(page, (s) => s.sound?.kind === 'live' && s.shown !== null, 'live frames');
  await page.waitForTimeout(2600);
  const entries = traceFrames(await trace(page), 'glow_line');
  entries.forEach(([frame], i) => i > 0 && assert.equal(frame, entries[i - 1][0] + 1, 'every block once and in order'));
  const digests = entries.map((e) => e[4]);
  // A run of one picture (the flat line of silence, once the trail has settled)...
  let still = 0, longest = 0;
  digests.forEach((d, i) => (longest = Math.max(longest, (still = i > 0 && d === digests[i - 1] ? still + 1 : 0))));
  assert.ok(longest >= 10, `no still run in the silence (longest ${longest})`);
  // ...and after it, a picture that changes from frame to frame.
  const lastStill = digests.findLastIndex((d, i) => i > 0 && d === digests[i - 1]);
  const moving = new Set(digests.slice(lastStill + 1));
  assert.ok(moving.size >= 10, `the frames did not change when the tone started (${moving.size} distinct)`);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a shared screen's sound reaches the view, every block once and in order", async () => {
  const { page, errors } = await openPage(browser, server.url, 'plugin=column_meter&size=160x90&trace');
  await page.click('#tab');
  const s = await until(page, (s) => s.sound?.kind === 'live' && s.shown?.frame >= 30, 'frames from the shared screen');
  assert.equal(s.sound.name, 'tab audio');
  assert.equal(s.message, '');
  const entries = traceFrames(await trace(page), 'column_meter');
  entries.forEach(([frame], i) => assert.equal(frame, i, 'every block once and in order'));
  assert.deepEqual(errors, []);
  await page.close();
});
