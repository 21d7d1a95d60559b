// The page's copy of kviz's rules, held to the cases kviz's own are
// (tests/kviz/live_schedule_test.cpp): frame blocks by floor(i * rate / fps),
// every block once and in order at any pace, and a fresh start after a seek
// or a long stall.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import ts from 'typescript';
import { webDir } from './support.mjs';

// The TypeScript sources as modules node can load.
async function load(name) {
  const dir = mkdtempSync(join(tmpdir(), 'kivo-ts-'));
  for (const file of ['blocks', 'live_schedule']) {
    const js = ts.transpileModule(readFileSync(join(webDir, 'src', `${file}.ts`), 'utf8'), { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } });
    writeFileSync(join(dir, `${file}.mjs`), js.outputText);
  }
  return import(join(dir, `${name}.mjs`));
}
const { FrameTiming } = await load('blocks');
const { FrameSchedule } = await load('live_schedule');

test('frame blocks: floor(i * rate / fps), at least one sample, the last one cut at the end', () => {
  const timing = new FrameTiming(8000, 30, { first: 100, count: 8000 });
  assert.equal(timing.frameCount, 30);
  assert.deepEqual(timing.block(0), { first: 100, count: 266 });
  assert.deepEqual(timing.block(1), { first: 366, count: 267 });
  assert.deepEqual(timing.block(29), { first: 100 + 7733, count: 267 });
  for (const [rate, fps] of [[44100, 60], [48000, 29.97], [22050, 23.976], [11025, 7]]) {
    const t = new FrameTiming(rate, fps, { first: 0, count: rate * 3 });
    let next = 0;
    for (let f = 0; f < t.frameCount; f++) {
      const b = t.block(f);
      assert.equal(b.first, next, `${rate}/${fps}: frame ${f} follows on`);
      assert.equal(t.frameAt(b.first), f);
      assert.equal(t.frameAt(b.first + b.count - 1), f);
      next = b.first + b.count;
    }
    assert.equal(next, rate * 3, `${rate}/${fps}: the frames cover the sound`);
  }
  assert.throws(() => new FrameTiming(0, 60, { first: 0, count: 1 }));
});

test('live pace: every block once, in order, and the heard one shown, whatever the step', () => {
  // The last row: a display throttled to a look every 61 blocks (the browser
  // opening another page), 60 behind at each look, caught up without a fresh start.
  for (const [rate, fps, step] of [[44100, 60, 1024], [48000, 60, 256], [22050, 23.976, 4096], [8000, 60, 1], [44100, 60, 61 * 735]]) {
    const count = rate * 3;
    const timing = new FrameTiming(rate, fps, { first: 0, count });
    const schedule = new FrameSchedule(60, 60);
    const frames = [];
    let restarts = 0;
    for (let heard = 0; ; heard += step) {
      heard = Math.min(heard, count - 1); // the last look hears the last sample
      const plan = schedule.plan(timing.frameAt(heard));
      if (plan.end > plan.first) {
        if (plan.restart) restarts++;
        for (let f = plan.first; f < plan.end; f++) frames.push(f);
        const shown = timing.block(plan.end - 1);
        assert.ok(shown.first <= heard && heard < shown.first + shown.count, `${rate}/${fps}: the shown block holds the heard sample`);
      }
      if (heard === count - 1) break;
    }
    assert.deepEqual(frames, [...Array(timing.frameCount).keys()], `${rate}/${fps}/${step}`);
    assert.equal(restarts, 1, 'only the first init');
  }
});

test('a seek or a long stall starts afresh after a preroll; a short one catches up unshown', () => {
  // [what, preroll, catch-up limit, seek (-1: none, a stall), the frame heard next with frame 11 due, the plan]
  const cases = [
    ['seek ahead', 60, 60, 500, 500, { first: 440, end: 501, restart: true }],
    ['seek near the start', 60, 60, 20, 20, { first: 0, end: 21, restart: true }],
    ['seek back', 60, 60, 5, 5, { first: 0, end: 6, restart: true }],
    ['stall past the limit', 60, 60, -1, 400, { first: 340, end: 401, restart: true }],
    ['stall within the limit', 60, 60, -1, 69, { first: 11, end: 70, restart: false }],
    // Exactly the limit behind, a fresh start would render frames 11 to 71 all the same.
    ['stall of exactly the limit', 60, 60, -1, 71, { first: 11, end: 72, restart: false }],
    ['stall one past the limit', 60, 60, -1, 72, { first: 12, end: 73, restart: true }],
    // A preroll longer than the limit: no fresh start until it skips a frame.
    ['long preroll, past the limit', 90, 60, -1, 100, { first: 11, end: 101, restart: false }],
    ['long preroll, exactly the preroll behind', 90, 60, -1, 101, { first: 11, end: 102, restart: false }],
    ['long preroll, one past the preroll', 90, 60, -1, 102, { first: 12, end: 103, restart: true }],
    ['short preroll, exactly the limit behind', 30, 60, -1, 71, { first: 11, end: 72, restart: false }],
    ['short preroll, one past the limit', 30, 60, -1, 72, { first: 42, end: 73, restart: true }],
  ];
  for (const [what, preroll, limit, seek, heard, expected] of cases) {
    const schedule = new FrameSchedule(preroll, limit);
    schedule.plan(10);
    if (seek >= 0) schedule.seek(seek);
    assert.deepEqual(schedule.plan(heard), expected, what);
    assert.equal(schedule.next, expected.end, what);
  }
  const schedule = new FrameSchedule(60, 60);
  schedule.plan(0);
  assert.equal(schedule.plan(0).end <= schedule.plan(0).first, true, 'frame 0 again: nothing');
  schedule.seek(300);
  const early = schedule.plan(250);
  const rest = schedule.plan(301);
  assert.deepEqual([early.first, early.end, early.restart, rest.first, rest.end, rest.restart], [240, 251, true, 251, 302, false], 'a preroll the sound interrupts goes on without another init');
});
