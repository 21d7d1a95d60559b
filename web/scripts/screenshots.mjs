// Pictures of the page as a user sees it: each plug-in playing music with the
// overlay, the save dialog at work, the line a damaged file gives, and the
// microphone (Chromium's fake one, fed the same music).
//
//   xvfb-run -a env KIVO_HEADED=1 node web/scripts/screenshots.mjs OUT_DIR
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, music, openPage, serve, servedPack, tempDir, until, writeTemp } from '../tests/support.mjs';

const out = process.argv[2] ?? 'shots';
mkdirSync(out, { recursive: true });
const server = await serve();
const browser = await launch();
const dir = tempDir();
try {
  const song = writeTemp(dir, 'song.wav', music(48000, 30));
  const { page } = await openPage(browser, server.url);
  await page.setViewportSize({ width: 1280, height: 760 });
  await page.setInputFiles('#file', song);
  for (const [i, { name: plugin }] of servedPack().entries()) {
    await page.keyboard.press(String(i + 1));
    await until(page, (s) => s.shown?.plugin === plugin, plugin);
    await page.waitForTimeout(2500);
    await page.screenshot({ path: join(out, `web-${plugin}.png`) });
  }
  await page.click('#save');
  await page.selectOption('#save-size', '1920x1080');
  await page.click('#save-start-button');
  await page.waitForTimeout(1500);
  await page.screenshot({ path: join(out, 'web-saving.png') });
  await page.click('#save-cancel');
  await page.waitForTimeout(300);
  await page.keyboard.press('Escape');
  await page.setInputFiles('#file', writeTemp(dir, 'broken.flac', Buffer.from('fLaC but nothing after it')));
  await until(page, (s) => s.message.startsWith('Cannot play'), 'the message');
  await page.screenshot({ path: join(out, 'web-damaged-file.png') });
  const listening = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${song}`]);
  try {
    const mic = (await openPage(listening, server.url, 'plugin=column_meter')).page;
    await mic.setViewportSize({ width: 1280, height: 760 });
    await mic.click('#mic');
    await until(mic, (s) => s.sound?.kind === 'live' && s.shown !== null, 'the microphone');
    await mic.waitForTimeout(2500);
    await mic.screenshot({ path: join(out, 'web-microphone.png') });
  } finally {
    await listening.close();
  }
} finally {
  await browser.close();
  await server.close();
}
