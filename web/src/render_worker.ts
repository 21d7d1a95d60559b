// The live view off the main thread: it holds the plug-in modules and the
// sound, follows the live schedule on each tick and puts the shown frame on
// the canvas.
import { FrameTiming } from './blocks';
import { FrameSchedule } from './live_schedule';
import type { FromRenderer, ToRenderer, TraceEntry } from './messages';
import { frameDigest, PluginModule, type PluginId } from './plugin_module';
import { openScreen, type Screen } from './screen';
import { FileStore, LiveStore, type SampleStore } from './sound';

const kLiveSpanSeconds = 366 * 24 * 3600;

let screen: Screen | null = null;
let fps = 60;
const plugins = new Map<PluginId, PluginModule>();
let current: PluginModule | null = null;
let started: PluginModule | null = null; // the current plug-in once it has had its init
let sound: SampleStore | null = null;
let timing: FrameTiming | null = null;
let schedule = FrameSchedule.forRate(fps);
let width = 1;
let height = 1;
let resized = 0; // kivo_viz_resize calls, for the tests
let tracing = false;
let trace: TraceEntry[] = [];

const post = (message: FromRenderer) => (self as unknown as Worker).postMessage(message);

function startSound(store: SampleStore) {
  sound = store;
  // A live source's frames are counted over a year of sound, where the block
  // rule's products stay exact in doubles.
  timing = new FrameTiming(store.rate, fps, { first: 0, count: store instanceof FileStore ? store.end : store.rate * kLiveSpanSeconds });
  schedule = FrameSchedule.forRate(fps);
  trace = [];
}

// The frame being heard; for a live source, the newest whose block has fully arrived.
function heardFrame(heard: number): number {
  if (!sound || !timing) return -1;
  if (heard < 0) {
    const newest = timing.frameAt(Math.max(sound.end - 1, 0));
    const block = timing.block(newest);
    return block.first + block.count <= sound.end ? newest : newest - 1;
  }
  return timing.frameAt(Math.min(Math.max(heard, 0), Math.max(sound.end - 1, 0)));
}

function init(plugin: PluginModule, frame: number, w: number, h: number) {
  plugin.init(w, h);
  if (plugin === current) started = plugin;
  if (tracing) trace.push(['init', frame, plugin.id]);
}

function renderFrame(plugin: PluginModule, frame: number, shown: boolean): number {
  const block = timing!.block(frame);
  const [left, right] = plugin.samples(block.count);
  sound!.read(block.first, left, right);
  const started = performance.now();
  const pixels = plugin.render(block.count, width, height);
  const took = performance.now() - started;
  if (tracing) trace.push([frame, block.first, block.count, shown, frameDigest(pixels)]);
  if (shown) screen!.show(pixels, width, height);
  return took;
}

function tick(heard: number) {
  const plugin = current;
  if (!plugin || !sound || !timing || !screen) return;
  const target = heardFrame(heard);
  if (target < 0) return;
  const plan = schedule.plan(target);
  if (plan.end <= plan.first) return;
  if (plan.restart) init(plugin, plan.first, width, height);
  let renderMs = 0;
  for (let f = plan.first; f < plan.end; f++) renderMs = renderFrame(plugin, f, f === plan.end - 1);
  post({ type: 'shown', frame: plan.end - 1, renderMs, rendered: plan.end - plan.first, plugin: plugin.id, width, height, resized });
}

function bench(job: Extract<ToRenderer, { type: 'bench' }>): number {
  const plugin = plugins.get(job.plugin)!;
  init(plugin, schedule.next, job.width, job.height);
  let at = 0;
  const one = () => {
    const [left, right] = plugin.samples(job.samples);
    if (at + job.samples > sound!.end) at = 0;
    sound!.read(at, left, right);
    at += job.samples;
    plugin.render(job.samples, job.width, job.height);
  };
  for (let i = 0; i < job.warmup; i++) one();
  const started = performance.now();
  for (let i = 0; i < job.frames; i++) one();
  const ms = (performance.now() - started) / job.frames;
  init(plugin, schedule.next, width, height);
  return ms;
}

self.onmessage = async (event: MessageEvent<ToRenderer>) => {
  const m = event.data;
  try {
    switch (m.type) {
      case 'setup': {
        fps = m.fps;
        tracing = m.trace;
        screen = openScreen(m.canvas, m.screen);
        const infos: Record<string, ReturnType<PluginModule['info']>> = {};
        for (const [id, module] of Object.entries(m.modules)) {
          const plugin = await PluginModule.load(id as PluginId, module);
          plugins.set(id as PluginId, plugin);
          infos[id] = plugin.info();
        }
        post({ type: 'ready', infos, screen: screen.kind });
        break;
      }
      case 'file':
        startSound(new FileStore(m.rate, m.left, m.right));
        break;
      case 'live': {
        const store = new LiveStore(m.rate);
        startSound(store);
        m.port.onmessage = (e: MessageEvent<[Float32Array, Float32Array]>) => {
          if (sound === store) store.push(e.data[0], e.data[1]);
        };
        break;
      }
      case 'plugin': {
        const next = plugins.get(m.id);
        if (!next || next === current) break;
        started?.shutdown();
        current = next;
        started = null;
        // The new plug-in starts afresh where the sound is, after its preroll.
        schedule.seek(schedule.next);
        break;
      }
      case 'size':
        if (m.width === width && m.height === height) break;
        width = m.width;
        height = m.height;
        // A plug-in yet to start gets the size with its init.
        if (!started) break;
        started.resize(width, height);
        resized++;
        break;
      case 'seek':
        if (timing) schedule.seek(timing.frameAt(Math.max(m.sample, 0)));
        break;
      case 'tick':
        tick(m.heard);
        break;
      case 'trace':
        post({ type: 'trace', entries: trace });
        break;
      case 'bench':
        post({ type: 'bench', msPerFrame: bench(m) });
        break;
    }
  } catch (error) {
    post({ type: 'error', message: error instanceof Error ? error.message : String(error) });
  }
};
