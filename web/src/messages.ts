// What the page and its render worker say to each other.
import type { Lanes, PluginId, PluginInfo } from './plugin_module';

export type ToRenderer =
  | { type: 'setup'; canvas: OffscreenCanvas; modules: Record<string, WebAssembly.Module>; lanes: Lanes; screen: 'webgl' | '2d' | 'auto'; fps: number; trace: boolean }
  | { type: 'file'; rate: number; left: Float32Array; right: Float32Array }
  | { type: 'live'; rate: number; port: MessagePort }
  | { type: 'plugin'; id: PluginId }
  | { type: 'size'; width: number; height: number }
  | { type: 'seek'; sample: number }
  // `heard`: the sample being heard; for a live source, -1: the newest block.
  | { type: 'tick'; heard: number }
  | { type: 'trace' }
  // Times `frames` renders of `plugin` at a size, blocks of `samples` in a row
  // from the start of the file, after `warmup` untimed ones; for the benchmark.
  | { type: 'bench'; plugin: PluginId; width: number; height: number; samples: number; warmup: number; frames: number };

// One render call, for the tests: the frame, its block, whether it was shown,
// and the frame's digest.
export type TraceFrame = [frame: number, first: number, count: number, shown: boolean, digest: string];
// One kivo_viz_init: the plug-in, and the frame it renders next, so a fresh
// start the schedule did not ask for shows in the trace.
export type TraceInit = ['init', frame: number, plugin: PluginId];
export type TraceEntry = TraceFrame | TraceInit;

export type FromRenderer =
  | { type: 'ready'; infos: Record<string, PluginInfo>; screen: 'webgl' | '2d' }
  | { type: 'shown'; frame: number; renderMs: number; rendered: number; plugin: PluginId; width: number; height: number; resized: number }
  | { type: 'trace'; entries: TraceEntry[] }
  | { type: 'bench'; msPerFrame: number }
  | { type: 'error'; message: string };
