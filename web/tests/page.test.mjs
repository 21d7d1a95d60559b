// The page in real Chromium: its list, the exactness of every plug-in's frames
// from a file against the same-maths native reference, with the live
// schedule's trace, keys, resizing, bad input, saving, and the plain build.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { join } from 'node:path';
import { launch, music, openPage, referenceFrames, serve, servedPack, state, tempDir, trace, traceRuns, until, wav, writeTemp } from './support.mjs';

const PACK = servedPack().map((p) => p.name);

let server, browser, dir, songPath;
const kSize = '320x180';
const kFps = 60;

before(async () => {
  server = await serve();
  browser = await launch();
  dir = tempDir();
  // 44.1 kHz: the page must keep the file's own rate, not the device's.
  songPath = writeTemp(dir, 'song.wav', music(44100, 1.5));
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function playFile(page, path) {
  await page.setInputFiles('#file', path);
  await until(page, (s) => s.sound?.name === path.split('/').pop(), 'the file to open');
}

// Every block once and in order from frame 0 to the end of the file, each
// frame equal to the reference's; a display stalled past the catch-up limit
// may start afresh where the trace shows the frames it skipped, and the frames
// from there on are then those of the reference started there.
function expectTraceMatches(plugin, trace, song, reference) {
  const runs = traceRuns(trace, plugin);
  const entries = runs.flatMap((run) => run.frames);
  assert.ok(entries.length > 0, 'no frames rendered');
  if (runs.length > 1) console.log(`${plugin}: the display stalled past the catch-up limit, fresh starts at frames ${runs.slice(1).map((r) => r.from).join(', ')}`);
  for (const { from, frames } of runs) {
    const expected = from === 0 ? reference : referenceFrames(plugin, song, kFps, kSize, from);
    frames.forEach(([frame, first, count, , digest], i) => {
      const [refFrame, refFirst, refCount, refDigest] = expected[i];
      assert.deepEqual([frame, first, count], [refFrame, refFirst, refCount], `${plugin}: frame ${frame}'s block`);
      assert.equal(digest, refDigest, `${plugin}: frame ${frame} (after a start at frame ${from}) differs from the native reference`);
    });
  }
  assert.equal(entries.at(-1)[0], reference.length - 1, 'the trace ends at the last frame of the file');
  assert.ok(entries.at(-1)[3], 'the last frame was shown');
}

describe('the page', () => {
  // The console's errors include every failed request, as the browser's own /favicon.ico
  // would be without the page's icon; the other tests check them too.
  test('lists the five plug-ins by their names, and its icon is there', async () => {
    const { page, errors } = await openPage(browser, server.url);
    const names = await page.$$eval('#plugin option', (options) => options.map((o) => o.textContent.replace(/^\d+\s+/, '')));
    assert.deepEqual(names, ['Halo Trace', 'Glow Line', 'Column Meter', 'Platter Turn', 'Silk Flow']);
    assert.equal((await state(page)).lanes, 'simd');
    const icon = await page.evaluate(async () => {
      const response = await fetch(document.querySelector('link[rel=icon]').href);
      return [response.status, response.headers.get('content-type')];
    });
    assert.deepEqual(icon, [200, 'image/svg+xml']);
    assert.deepEqual(errors, []);
    await page.close();
  });

  for (const lanes of ['simd', 'plain'])
    test(`a 16-bit WAV through the file input gives the native reference's frames, every plug-in, ${lanes} build`, async () => {
      const plugins = lanes === 'simd' ? PACK : ['halo_trace', 'platter_turn'];
      await Promise.all(
        plugins.map(async (plugin) => {
          const reference = referenceFrames(plugin, songPath, kFps, kSize);
          const { page, errors } = await openPage(browser, server.url, `plugin=${plugin}&size=${kSize}&trace&lanes=${lanes}`);
          assert.equal((await state(page)).lanes, lanes);
          await playFile(page, songPath);
          const s = await until(page, (s) => s.ended && s.shown?.frame === reference.length - 1, 'the end of the file', 30);
          assert.equal(s.sound.rate, 44100);
          expectTraceMatches(plugin, await trace(page), songPath, reference);
          assert.deepEqual(errors, []);
          await page.close();
        }),
      );
    });

  test('?plugin= takes a plug-in by its library or its record name, in any case, and says when it names none', async () => {
    for (const [query, plugin, line] of [
      ['plugin=Silk%20Flow', 'silk_flow', ''],
      ['plugin=PLATTER_TURN', 'platter_turn', ''],
      ['plugin=no_such_plugin', 'halo_trace', "No plug-in named 'no_such_plugin': showing Halo Trace."],
    ]) {
      const { page, errors } = await openPage(browser, server.url, query);
      assert.equal((await state(page)).plugin, plugin, query);
      assert.equal(await page.$eval('#plugin', (list) => list.value), plugin, query);
      assert.equal(await page.$eval('#message', (m) => m.textContent), line, query);
      assert.deepEqual(errors, [], query);
      await page.close();
    }
  });

  test('offers the plug-ins that pack.json lists, in its order, on keys 1 and up', async () => {
    const [a, b] = [PACK.at(-2), PACK[1]];
    const pack = servedPack();
    const own = await serve({ '/wasm/pack.json': JSON.stringify({ plugins: [a, b].map((name) => pack.find((p) => p.name === name)) }) });
    try {
      const { page, errors } = await openPage(browser, own.url);
      assert.deepEqual(await page.$$eval('#plugin option', (options) => options.map((o) => o.value)), [a, b]);
      assert.equal((await state(page)).plugin, a);
      await page.keyboard.press('2');
      await until(page, (s) => s.plugin === b, `key 2 to choose ${b}`);
      await page.keyboard.press('3');
      assert.equal((await state(page)).plugin, b, 'key 3 chooses nothing in a pack of two');
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await own.close();
    }
  });

  // Chromium throttles a playing page's animation frames to about one a second while another
  // page of the site opens: 60 blocks behind at 44.1 kHz, which the page must catch up unshown,
  // keeping the plug-in's state.
  test('a second page of the site, opened while one plays, leaves every frame of the first as the reference\'s', async () => {
    const plugin = 'halo_trace';
    const song = writeTemp(dir, 'four.wav', music(44100, 4));
    const reference = referenceFrames(plugin, song, kFps, kSize);
    const { page, errors } = await openPage(browser, server.url, `plugin=${plugin}&size=${kSize}&trace`);
    await playFile(page, song);
    await until(page, (s) => s.shown?.frame >= 60, 'a second of frames');
    const second = await openPage(browser, server.url, `size=${kSize}`);
    await until(page, (s) => s.ended && s.shown?.frame === reference.length - 1, 'the end of the file', 30);
    expectTraceMatches(plugin, await trace(page), song, reference);
    assert.deepEqual([...errors, ...second.errors], []);
    await second.page.close();
    await page.close();
  });

  // A resume that takes a while to reach the sound, as on a busy machine: until the sound
  // goes on, the heard position stays where it paused, so the picture does not jump ahead
  // (starting afresh) and then stand still until the sound catches up.
  test('after a resume the picture goes on from where it paused, with the reference\'s frames', async () => {
    const plugin = 'column_meter';
    const song = writeTemp(dir, 'five.wav', music(44100, 5));
    const reference = referenceFrames(plugin, song, kFps, kSize);
    const slowResume = () => {
      const resume = AudioContext.prototype.resume;
      AudioContext.prototype.resume = function () {
        return new Promise((done) => setTimeout(done, 400)).then(() => resume.call(this));
      };
    };
    const { page, errors } = await openPage(browser, server.url, `plugin=${plugin}&size=${kSize}&trace`, slowResume);
    await playFile(page, song);
    await until(page, (s) => s.shown?.frame >= 30, 'half a second of frames');
    await page.keyboard.press(' ');
    const paused = await until(page, (s) => s.paused, 'pause');
    await page.waitForTimeout(2000);
    const resumed = await page.evaluate(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: ' ' }));
      return window.kivo.state();
    });
    assert.equal(resumed.paused, false);
    // The sound may go on a little after the pause is asked for, never by the pause's 2 s.
    assert.ok(resumed.heard - paused.heard < 44100, `heard ${resumed.heard} on resuming, paused at ${paused.heard}: the pause counted as heard`);
    await until(page, (s) => s.ended && s.shown?.frame === reference.length - 1, 'the end of the file', 30);
    expectTraceMatches(plugin, await trace(page), song, reference);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the keys switch plug-ins, and a resize reaches the plug-in', async () => {
    const { page } = await openPage(browser, server.url);
    await playFile(page, writeTemp(dir, 'long.wav', music(48000, 20)));
    await until(page, (s) => s.shown?.plugin === 'halo_trace', 'a first frame');
    for (const [key, plugin] of [['3', 'column_meter'], ['5', 'silk_flow'], ['1', 'halo_trace']]) {
      await page.keyboard.press(key);
      await until(page, (s) => s.plugin === plugin && s.shown?.plugin === plugin, `key ${key} to show ${plugin}`);
    }
    const before = await state(page);
    await page.setViewportSize({ width: 640, height: 420 });
    const after = await until(page, (s) => s.resized > before.resized && s.shown.width !== before.shown.width, 'the resize to reach the plug-in');
    const canvas = await page.$eval('#view', (c) => [c.clientWidth, c.clientHeight]);
    assert.deepEqual([after.shown.width, after.shown.height], canvas, 'drawn at the displayed size (device pixel ratio 1)');
    await page.keyboard.press(' ');
    await until(page, (s) => s.paused, 'pause');
    await page.waitForTimeout(200); // a tick already on its way
    const paused = await state(page);
    await page.waitForTimeout(300);
    assert.equal((await state(page)).shown.frame, paused.shown.frame, 'no frames while paused');
    await page.close();
  });

  test('a file dropped on the page plays', async () => {
    const { page, errors } = await openPage(browser, server.url, `size=${kSize}`);
    const bytes = readFileSync(songPath).toString('base64');
    await page.evaluate((b64) => {
      const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'dropped.wav', { type: 'audio/wav' });
      const dataTransfer = new DataTransfer();
      dataTransfer.items.add(file);
      document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer, bubbles: true, cancelable: true }));
    }, bytes);
    await until(page, (s) => s.sound?.name === 'dropped.wav' && s.shown !== null, 'the dropped file to play');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a damaged or an empty file gives one line, and the page goes on working', async () => {
    const { page, errors } = await openPage(browser, server.url, `size=${kSize}`);
    const cases = [
      ['damaged.wav', Buffer.concat([wav(44100, 0.01, [() => 0]).subarray(0, 30), Buffer.from('this is not sound at all'.repeat(40))])],
      ['empty.wav', wav(44100, 0, [() => 0, () => 0])],
    ];
    for (const [name, bytes] of cases) {
      await page.setInputFiles('#file', writeTemp(dir, name, bytes));
      const s = await until(page, (s) => s.message.startsWith(`Cannot play ${name}: `), `the message for ${name}`);
      assert.doesNotMatch(s.message, /\n/);
    }
    await playFile(page, songPath);
    await until(page, (s) => s.shown !== null && s.message === '', 'the good file to play after the bad ones');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a browser without WebCodecs: no Save button, one line saying why, and the view still plays', async () => {
    const { page } = await openPage(browser, server.url, `size=${kSize}`, () => {
      delete window.VideoEncoder;
      delete window.AudioEncoder;
    });
    const s = await state(page);
    assert.match(s.message, /^Saving video needs WebCodecs/);
    assert.equal(await page.isVisible('#save'), false);
    await playFile(page, songPath);
    await until(page, (s) => s.shown !== null, 'frames without WebCodecs');
    await page.close();
  });

  test('a refused microphone gives one line, and the page goes on working', async () => {
    const { page } = await openPage(browser, server.url, `size=${kSize}`);
    await page.click('#mic');
    const s = await until(page, (s) => s.message !== '', 'the message');
    assert.match(s.message, /^(The microphone was refused|No microphone to be had)/);
    await playFile(page, songPath);
    await until(page, (s) => s.shown !== null, 'a file to play after the refusal');
    await page.close();
  });

  test('a saved WebM has the frames, duration and sound that ffprobe expects', async () => {
    const { page } = await openPage(browser, server.url, `size=${kSize}`);
    await playFile(page, songPath);
    await page.click('#save');
    await page.selectOption('#save-format', 'webm');
    await page.selectOption('#save-size', 'view');
    await page.fill('#save-fps', '30');
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60_000 }), page.click('#save-start-button')]);
    const path = join(dir, download.suggestedFilename());
    await download.saveAs(path);
    assert.match(path, /song-halo_trace\.webm$/);
    const probe = JSON.parse(
      execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries', 'stream=codec_type,codec_name,width,height,nb_read_frames:format=duration', '-of', 'json', path], { encoding: 'utf8' }),
    );
    const video = probe.streams.find((s) => s.codec_type === 'video');
    const audio = probe.streams.find((s) => s.codec_type === 'audio');
    assert.deepEqual([video.codec_name, video.width, video.height, Number(video.nb_read_frames)], ['vp9', 320, 180, 45]);
    assert.equal(audio?.codec_name, 'opus');
    assert.ok(Math.abs(Number(probe.format.duration) - 1.5) < 0.1, `duration ${probe.format.duration}`);
    await page.close();
  });
});
