// The page: sound in (a file, the microphone, a tab), the live view drawn by
// the render worker, keys and controls, the overlay, and saving as video.
import { ALL_FORMATS, BlobSource, Input, canEncodeAudio, canEncodeVideo } from 'mediabunny';
import workletUrl from './capture_worklet.ts?worker&url';
import type { FromRenderer, ToRenderer, TraceEntry } from './messages';
import { browserLanes, fetchPack, moduleFile, type Lanes, type PackEntry, type PluginId, type PluginInfo } from './plugin_module';
import { pluginNamed } from './plugin_name';
import type { Container, FromSaver, ToSaver } from './save_worker';
import { exactSixteenBit, sourceFormat, type SourceFormat } from './source_format';

const params = new URLSearchParams(location.search);
const fps = Math.max(1, Math.round(Number(params.get('fps') ?? 60)) || 60);
const lanes: Lanes = params.get('lanes') === 'plain' ? 'plain' : browserLanes();
const fixedSize = /^(\d+)x(\d+)$/.exec(params.get('size') ?? '');
const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

const canvas = $<HTMLCanvasElement>('view');
const overlay = $<HTMLPreElement>('overlay');
const message = $<HTMLSpanElement>('message');
const pluginList = $<HTMLSelectElement>('plugin');
const pauseButton = $<HTMLButtonElement>('pause');
const saveButton = $<HTMLButtonElement>('save');

// One line for what went wrong or what is missing; everything else goes on.
function say(text: string) {
  message.textContent = text;
  message.title = text;
}

const renderer = new Worker(new URL('./render_worker.ts', import.meta.url), { type: 'module' });
const send = (m: ToRenderer, transfer: Transferable[] = []) => renderer.postMessage(m, transfer);
const modules = new Map<PluginId, WebAssembly.Module>();
let infos: Record<string, PluginInfo> = {};
let pack: PackEntry[] = []; // the plug-ins built, in the pack's order
// ?plugin= is taken by the rule every host follows once the records are read.
let plugin: PluginId = '';

// What plays: a decoded file through an AudioBufferSourceNode, or a live
// stream whose samples an AudioWorklet hands to the render worker.
interface FileSound {
  kind: 'file';
  name: string;
  buffer: AudioBuffer;
  left: Float32Array;
  right: Float32Array;
}
interface LiveSound {
  kind: 'live';
  name: string;
  stream: MediaStream;
}
let sound: FileSound | LiveSound | null = null;
let context: AudioContext | null = null;
let source: AudioBufferSourceNode | null = null;
let startSample = 0; // the sample that began at context time startTime
let startTime = 0;
let paused = false;
let pausedAt = 0;
let ended = false;

// Overlay figures.
let lastShown: Extract<FromRenderer, { type: 'shown' }> | null = null;
const shownTimes: number[] = [];
let overlayOn = true;

// ---- Plug-ins -------------------------------------------------------------

async function loadModules(): Promise<void> {
  const folder = `${import.meta.env.BASE_URL}wasm/`;
  pack = await fetchPack(folder);
  await Promise.all(
    pack.map(async (entry) => {
      const file = moduleFile(entry, lanes);
      const response = await fetch(`${folder}${file}`);
      if (!response.ok) throw new Error(`cannot load ${file} (${response.status})`);
      modules.set(entry.name, await WebAssembly.compile(await response.arrayBuffer()));
    }),
  );
  plugin = pack[0].name;
}

function choosePlugin(id: PluginId) {
  plugin = id;
  pluginList.value = id;
  send({ type: 'plugin', id });
}

// ---- Sound ----------------------------------------------------------------

// The file's own sample rate, so the browser's decoder does not resample it.
async function fileRate(file: File): Promise<number | null> {
  try {
    const input = new Input({ source: new BlobSource(file), formats: ALL_FORMATS });
    const track = await input.getPrimaryAudioTrack();
    return track ? await track.getSampleRate() : null;
  } catch {
    return null;
  }
}

async function stopSound() {
  source?.stop();
  source?.disconnect();
  source = null;
  if (sound?.kind === 'live') for (const t of sound.stream.getTracks()) t.stop();
  await context?.close();
  context = null;
  sound = null;
  ended = false;
  paused = false;
  pauseButton.textContent = 'Pause';
}

async function openFile(file: File) {
  say(`Decoding ${file.name}…`);
  let buffer: AudioBuffer;
  let format: SourceFormat | null = null;
  try {
    const bytes = await file.arrayBuffer();
    format = sourceFormat(bytes.slice(0, 4096));
    const rate = format?.rate || (await fileRate(file)) || 48000;
    buffer = await new OfflineAudioContext(2, 1, rate).decodeAudioData(bytes);
  } catch {
    say(`Cannot play ${file.name}: the browser cannot decode it.`);
    return;
  }
  if (buffer.length === 0) {
    say(`Cannot play ${file.name}: it holds no sound.`);
    return;
  }
  let playback: AudioContext;
  try {
    playback = new AudioContext({ sampleRate: buffer.sampleRate, latencyHint: 'interactive' });
  } catch {
    say(`Cannot play ${file.name}: the browser cannot play sound at ${buffer.sampleRate} Hz.`);
    return;
  }
  await stopSound();
  const left = buffer.getChannelData(0).slice();
  const right = buffer.numberOfChannels > 1 ? buffer.getChannelData(1).slice() : left.slice();
  if (format?.bits === 16) for (const channel of [left, right]) exactSixteenBit(channel);
  sound = { kind: 'file', name: file.name, buffer, left, right };
  const copies = [left.slice(), right.slice()];
  send({ type: 'file', rate: buffer.sampleRate, left: copies[0], right: copies[1] }, [copies[0].buffer, copies[1].buffer]);
  context = playback;
  say('');
  play(0);
}

function play(from: number) {
  if (!context || sound?.kind !== 'file') return;
  const total = sound.buffer.length;
  from = Math.min(Math.max(Math.floor(from), 0), total - 1);
  source?.stop();
  source?.disconnect();
  source = context.createBufferSource();
  source.buffer = sound.buffer;
  source.connect(context.destination);
  startTime = context.currentTime;
  startSample = from;
  source.start(startTime, from / sound.buffer.sampleRate);
  pausedAt = from;
  ended = false;
  send({ type: 'seek', sample: from });
}

// The context time being heard now: from the output timestamp where the
// context gives one, else its clock less the output latency. The timestamp
// goes on only while the context plays, and a resume takes a while to reach
// the sound (long on a busy machine): until then the last timestamp is from
// before the pause, and following the wall clock from it would count the
// pause as heard, so the picture would jump ahead and then stand still until
// the sound caught up. So it moves only while the context runs, and never
// past what the context has played out.
function heardTime(ctx: AudioContext): number {
  const stamp = ctx.getOutputTimestamp();
  const running = ctx.state === 'running';
  const heard =
    stamp.contextTime && stamp.performanceTime
      ? stamp.contextTime + (running ? (performance.now() - stamp.performanceTime) / 1000 : 0)
      : ctx.currentTime - (ctx.outputLatency || 0) - ctx.baseLatency;
  return Math.min(heard, ctx.currentTime);
}

function heardSample(): number {
  if (!context || sound?.kind !== 'file') return 0;
  if (paused) return pausedAt;
  const heard = startSample + Math.max(0, heardTime(context) - startTime) * context.sampleRate;
  return Math.min(Math.floor(heard), sound.buffer.length);
}

async function openLive(kind: 'microphone' | 'tab') {
  let stream: MediaStream;
  try {
    stream =
      kind === 'microphone'
        ? await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } })
        : await navigator.mediaDevices.getDisplayMedia({ video: true, audio: true });
  } catch (error) {
    const name = error instanceof DOMException ? error.name : '';
    say(
      name === 'NotAllowedError'
        ? `The ${kind === 'microphone' ? 'microphone' : 'screen share'} was refused; allow it in the browser to show its sound.`
        : `No ${kind === 'microphone' ? 'microphone' : 'screen share'} to be had: ${error instanceof Error ? error.message : error}.`,
    );
    return;
  }
  if (stream.getAudioTracks().length === 0) {
    for (const t of stream.getTracks()) t.stop();
    say("The share gave no sound: choose a tab or screen and tick 'Share audio'.");
    return;
  }
  for (const t of stream.getVideoTracks()) t.stop();
  await stopSound();
  context = new AudioContext({ latencyHint: 'interactive' });
  await context.audioWorklet.addModule(workletUrl);
  const capture = new AudioWorkletNode(context, 'kivo-capture', { numberOfInputs: 1, numberOfOutputs: 1, channelCount: 2, channelCountMode: 'explicit' });
  const silent = context.createGain();
  silent.gain.value = 0; // keeps the node pulled by the graph without playing the sound back
  context.createMediaStreamSource(stream).connect(capture).connect(silent).connect(context.destination);
  const channel = new MessageChannel();
  capture.port.postMessage(channel.port1, [channel.port1]);
  send({ type: 'live', rate: context.sampleRate, port: channel.port2 }, [channel.port2]);
  send({ type: 'seek', sample: 0 });
  sound = { kind: 'live', name: kind === 'microphone' ? 'microphone' : 'tab audio', stream };
  say('');
}

// ---- Controls -------------------------------------------------------------

async function togglePause() {
  if (!context) return;
  if (sound?.kind === 'file' && !paused) pausedAt = heardSample();
  paused = !paused;
  pauseButton.textContent = paused ? 'Play' : 'Pause';
  if (paused) await context.suspend();
  else await context.resume();
}

function seekBy(seconds: number) {
  if (sound?.kind !== 'file' || !context) return;
  const wasPaused = paused;
  if (wasPaused) void togglePause();
  play(heardSample() + seconds * sound.buffer.sampleRate);
}

function toggleFullscreen() {
  if (document.fullscreenElement) void document.exitFullscreen();
  else void $('stage').requestFullscreen();
}

function bindControls() {
  $<HTMLInputElement>('file').addEventListener('change', (e) => {
    const file = (e.target as HTMLInputElement).files?.[0];
    if (file) void openFile(file);
  });
  $('mic').addEventListener('click', () => void openLive('microphone'));
  $('tab').addEventListener('click', () => void openLive('tab'));
  pluginList.addEventListener('change', () => choosePlugin(pluginList.value as PluginId));
  pauseButton.addEventListener('click', () => void togglePause());
  $('back').addEventListener('click', () => seekBy(-5));
  $('ahead').addEventListener('click', () => seekBy(5));
  $('fullscreen').addEventListener('click', toggleFullscreen);
  document.addEventListener('keydown', (e) => {
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement || e.ctrlKey || e.metaKey || e.altKey) return;
    if ($<HTMLDialogElement>('save-dialog').open) return;
    const digit = Number(e.key);
    if (Number.isInteger(digit) && digit >= 1 && digit <= pack.length) choosePlugin(pack[digit - 1].name);
    else if (e.key === ' ') void togglePause();
    else if (e.key === 'ArrowLeft') seekBy(-5);
    else if (e.key === 'ArrowRight') seekBy(5);
    else if (e.key === 'f') toggleFullscreen();
    else if (e.key === 'o') overlayOn = !overlayOn;
    else return;
    e.preventDefault();
  });
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    const file = e.dataTransfer?.files[0];
    if (file) void openFile(file);
  });
}

// The canvas is drawn at its displayed size times the device pixel ratio.
function watchSize() {
  if (fixedSize) {
    send({ type: 'size', width: Number(fixedSize[1]), height: Number(fixedSize[2]) });
    return;
  }
  const observer = new ResizeObserver((entries) => {
    const entry = entries[entries.length - 1];
    const box = entry.devicePixelContentBoxSize?.[0];
    const width = Math.max(1, Math.round(box ? box.inlineSize : entry.contentRect.width * devicePixelRatio));
    const height = Math.max(1, Math.round(box ? box.blockSize : entry.contentRect.height * devicePixelRatio));
    send({ type: 'size', width, height });
  });
  observer.observe(canvas);
}

function time(seconds: number): string {
  const m = Math.floor(seconds / 60);
  return `${m}:${(seconds - 60 * m).toFixed(1).padStart(4, '0')}`;
}

function drawOverlay(now: number) {
  while (shownTimes.length && shownTimes[0] < now - 1000) shownTimes.shift();
  $('hint').hidden = sound !== null;
  if (!overlayOn || !sound || !lastShown) {
    overlay.textContent = '';
    return;
  }
  const at =
    sound.kind === 'file'
      ? `${time(heardSample() / sound.buffer.sampleRate)} / ${time(sound.buffer.duration)}${paused ? '  paused' : ended ? '  ended' : ''}`
      : `${sound.name}`;
  overlay.textContent = [
    at,
    `${infos[lastShown.plugin]?.name ?? lastShown.plugin}  ${lastShown.width} × ${lastShown.height}  ${lanes === 'simd' ? 'WebAssembly SIMD' : 'WebAssembly'}`,
    `${shownTimes.length} frames shown per second, render ${lastShown.renderMs.toFixed(2)} ms`,
  ].join('\n');
}

function loop(now: number) {
  if (sound?.kind === 'file' && context) {
    const heard = heardSample();
    if (heard >= sound.buffer.length) ended = true;
    if (!paused) send({ type: 'tick', heard: Math.min(heard, sound.buffer.length - 1) });
  } else if (sound?.kind === 'live') {
    send({ type: 'tick', heard: -1 });
  }
  drawOverlay(now);
  requestAnimationFrame(loop);
}

// ---- Saving ---------------------------------------------------------------

let saver: Worker | null = null;

async function offerSaving() {
  if (typeof VideoEncoder === 'undefined' || typeof AudioEncoder === 'undefined') {
    saveButton.hidden = true;
    say('Saving video needs WebCodecs, which this browser lacks; the live view works as ever.');
    return;
  }
  const format = $<HTMLSelectElement>('save-format');
  const options: [Container, string, boolean][] = [
    ['webm', 'WebM (VP9 and Opus)', (await canEncodeVideo('vp9')) && (await canEncodeAudio('opus'))],
    ['mp4', 'MP4 (H.264 and AAC)', (await canEncodeVideo('avc')) && (await canEncodeAudio('aac'))],
  ];
  for (const [value, label, usable] of options) {
    if (!usable) continue;
    const option = document.createElement('option');
    option.value = value;
    option.textContent = label;
    format.append(option);
  }
  if (!format.options.length) {
    saveButton.hidden = true;
    say("Saving video: this browser's encoders offer neither VP9 with Opus nor H.264 with AAC.");
    return;
  }
  const dialog = $<HTMLDialogElement>('save-dialog');
  const progress = $<HTMLProgressElement>('save-progress');
  const status = $<HTMLParagraphElement>('save-status');
  const startButton = $<HTMLButtonElement>('save-start-button');
  saveButton.addEventListener('click', () => {
    if (sound?.kind !== 'file') {
      say('Saving takes a file: open one first.');
      return;
    }
    status.textContent = '';
    progress.hidden = true;
    startButton.disabled = false;
    dialog.showModal();
  });
  $('save-cancel').addEventListener('click', () => {
    if (saver) saver.postMessage({ type: 'cancel' } satisfies ToSaver);
    else dialog.close();
  });
  startButton.addEventListener('click', () => {
    if (sound?.kind !== 'file') return;
    const file = sound;
    const rate = file.buffer.sampleRate;
    const size = $<HTMLSelectElement>('save-size').value;
    const [width, height] = size === 'view' ? [lastShown?.width ?? 1280, lastShown?.height ?? 720] : size.split('x').map(Number);
    const saveFps = Math.max(1, Math.round(Number($<HTMLInputElement>('save-fps').value) || 30));
    const first = Math.min(Math.max(0, Math.floor(Number($<HTMLInputElement>('save-start').value || 0) * rate)), file.left.length - 1);
    const lengthText = $<HTMLInputElement>('save-length').value;
    const count = Math.min(file.left.length - first, lengthText ? Math.max(1, Math.floor(Number(lengthText) * rate)) : Infinity);
    const container = format.value as Container;
    const started = performance.now();
    saver = new Worker(new URL('./save_worker.ts', import.meta.url), { type: 'module' });
    startButton.disabled = true;
    progress.hidden = false;
    progress.value = 0;
    status.textContent = 'Saving…';
    saver.onmessage = (e: MessageEvent<FromSaver>) => {
      const m = e.data;
      if (m.type === 'progress') {
        progress.value = m.done / m.total;
        const seconds = (performance.now() - started) / 1000;
        status.textContent = `Frame ${m.done} of ${m.total}, ${((m.done / saveFps / seconds) || 0).toFixed(1)} × real time`;
        return;
      }
      saver?.terminate();
      saver = null;
      startButton.disabled = false;
      if (m.type === 'done') {
        const seconds = (performance.now() - started) / 1000;
        const name = `${file.name.replace(/\.[^.]*$/, '')}-${plugin}.${container}`;
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([m.bytes], { type: m.mime }));
        link.download = name;
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
        progress.value = 1;
        status.textContent = `Saved ${name}: ${m.frames} frames in ${seconds.toFixed(1)} s, ${(m.seconds / seconds).toFixed(1)} × real time.`;
        saveStats.push({ frames: m.frames, seconds, soundSeconds: m.seconds });
      } else if (m.type === 'cancelled') {
        progress.hidden = true;
        status.textContent = 'Cancelled; nothing was saved.';
      } else {
        status.textContent = `Saving failed: ${m.message}`;
      }
    };
    const job: ToSaver = { type: 'save', module: modules.get(plugin)!, plugin, rate, left: file.left.slice(first, first + count), right: file.right.slice(first, first + count), first: 0, count, fps: saveFps, width, height, container };
    saver.postMessage(job, [job.left.buffer, job.right.buffer]);
  });
}
const saveStats: { frames: number; seconds: number; soundSeconds: number }[] = [];

// ---- Start ----------------------------------------------------------------

let screenKind = '';
let resizedCount = 0;
let shownCount = 0;
const traceWaiters: ((entries: TraceEntry[]) => void)[] = [];
const benchWaiters: ((ms: number) => void)[] = [];

renderer.onmessage = (e: MessageEvent<FromRenderer>) => {
  const m = e.data;
  if (m.type === 'shown') {
    lastShown = m;
    resizedCount = m.resized;
    shownTimes.push(performance.now());
    shownCount++;
  } else if (m.type === 'trace') traceWaiters.shift()?.(m.entries);
  else if (m.type === 'bench') benchWaiters.shift()?.(m.msPerFrame);
  else if (m.type === 'error') say(`The view stopped: ${m.message}`);
};

async function start() {
  bindControls();
  try {
    await loadModules();
  } catch (error) {
    say(`The plug-ins could not be loaded: ${error instanceof Error ? error.message : error}`);
    throw error;
  }
  const offscreen = canvas.transferControlToOffscreen();
  const ready = new Promise<Extract<FromRenderer, { type: 'ready' }>>((resolve) => {
    const listener = (e: MessageEvent<FromRenderer>) => {
      if (e.data.type === 'ready') {
        renderer.removeEventListener('message', listener);
        resolve(e.data);
      }
    };
    renderer.addEventListener('message', listener);
  });
  send(
    { type: 'setup', canvas: offscreen, modules: Object.fromEntries(modules), lanes, screen: params.get('screen') === '2d' || params.get('screen') === 'webgl' ? (params.get('screen') as '2d' | 'webgl') : 'auto', fps, trace: params.has('trace') },
    [offscreen],
  );
  const setup = await ready;
  infos = setup.infos;
  screenKind = setup.screen;
  pack.forEach(({ name: id }, i) => {
    const option = document.createElement('option');
    option.value = id;
    option.textContent = `${i + 1}  ${infos[id].name}`;
    pluginList.append(option);
  });
  const lastKey = Math.min(pack.length, 9);
  pluginList.title = lastKey > 1 ? `Plug-in (keys 1 to ${lastKey})` : 'Plug-in (key 1)';
  $('plugin-keys').textContent = lastKey > 1 ? `1–${lastKey}` : '1';
  const ids = pack.map((entry) => entry.name);
  const asked = params.get('plugin');
  const named = asked === null ? ids[0] : pluginNamed(asked, ids, Object.fromEntries(ids.map((id) => [id, infos[id]?.name])));
  choosePlugin(named ?? ids[0]);
  if (named === undefined) say(`No plug-in named '${asked}': showing ${infos[ids[0]]?.name ?? ids[0]}.`);
  watchSize();
  if (lanes === 'plain') say('This browser has no WebAssembly SIMD: the plug-ins run their plain build, slower but the same pictures.');
  await offerSaving();
  requestAnimationFrame(loop);
}

// What the browser tests and the benchmark read.
const kivo = {
  ready: start(),
  state: () => ({
    plugin,
    lanes,
    screen: screenKind,
    fps,
    sound: sound ? { kind: sound.kind, name: sound.name, rate: sound.kind === 'file' ? sound.buffer.sampleRate : context?.sampleRate } : null,
    ended,
    paused,
    heard: heardSample(),
    shown: lastShown,
    shownPerSecond: shownTimes.length,
    shownCount,
    resized: resizedCount,
    message: message.textContent ?? '',
    saves: saveStats,
    infos,
  }),
  trace: () =>
    new Promise<TraceEntry[]>((resolve) => {
      traceWaiters.push(resolve);
      send({ type: 'trace' });
    }),
  bench: (job: Omit<Extract<ToRenderer, { type: 'bench' }>, 'type'>) =>
    new Promise<number>((resolve) => {
      benchWaiters.push(resolve);
      send({ type: 'bench', ...job });
    }),
};
(window as unknown as { kivo: typeof kivo }).kivo = kivo;
