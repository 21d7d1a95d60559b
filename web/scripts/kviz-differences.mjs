// How far the web build's frames (equal to the musl reference's) are from
// kviz's (glibc's maths): for each plug-in, the pixels that differ and by how
// much, over the same music at the same size and rate.
//
//   node web/scripts/kviz-differences.mjs [--size 1920x1080] [--seconds 10] [--fps 60]
//
// Needs the release build (kviz) and the musl build (the reference programs).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { music, referencePack, referenceProgram, repoDir } from '../tests/support.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const size = arg('size', '1920x1080');
const seconds = Number(arg('seconds', '10'));
const fps = arg('fps', '60');
const [width, height] = size.split('x').map(Number);
const frameBytes = width * height * 4;
const kviz = process.env.KVIZ ?? join(repoDir, 'build', 'release', 'tools', 'kviz', 'kviz');

// Reads a process's output a frame at a time.
function frames(child) {
  const chunks = [];
  let have = 0;
  let done = false;
  const waiting = [];
  const wake = () => waiting.splice(0).forEach((f) => f());
  child.stdout.on('data', (c) => { chunks.push(c); have += c.length; wake(); });
  child.stdout.on('end', () => { done = true; wake(); });
  return async function next() {
    while (have < frameBytes && !done) await new Promise((r) => waiting.push(r));
    if (have < frameBytes) return null;
    const all = Buffer.concat(chunks);
    chunks.length = 0;
    chunks.push(all.subarray(frameBytes));
    have -= frameBytes;
    return all.subarray(0, frameBytes);
  };
}

const dir = mkdtempSync(join(tmpdir(), 'kivo-differences-'));
try {
  const wav = join(dir, 'music.wav');
  writeFileSync(wav, music(48000, seconds));
  console.log(`| plug-in | frames | frames that differ | pixels that differ | largest difference (levels) |`);
  console.log(`|---|---:|---:|---:|---:|`);
  for (const { name: plugin } of referencePack()) {
    const png = join(dir, plugin);
    execFileSync(kviz, ['render', plugin, '-i', wav, '--size', size, '--fps', fps, '-o', png], { stdio: 'ignore' });
    const decoded = spawn('ffmpeg', ['-v', 'error', '-i', join(png, 'frame_%06d.png'), '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const reference = spawn(referenceProgram(plugin), [wav, fps, size, '--raw', '-'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const glibc = frames(decoded), musl = frames(reference);
    let count = 0, framesDiffering = 0, pixels = 0, largest = 0;
    for (;;) {
      const [a, b] = await Promise.all([glibc(), musl()]);
      if (!a || !b) {
        if (a || b) throw new Error(`${plugin}: kviz and the reference give different frame counts`);
        break;
      }
      count++;
      if (a.equals(b)) continue;
      framesDiffering++;
      for (let i = 0; i < frameBytes; i += 4) {
        let differs = false;
        for (let c = 0; c < 4; c++) {
          const d = Math.abs(a[i + c] - b[i + c]);
          if (d) { differs = true; largest = Math.max(largest, d); }
        }
        if (differs) pixels++;
      }
    }
    console.log(`| ${plugin} | ${count} | ${framesDiffering} | ${pixels} | ${largest} |`);
    rmSync(png, { recursive: true, force: true });
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
