// One plug-in as a WebAssembly module: the five entry points of kivo_viz.h,
// with the rules of that header, and malloc/free for the sample and frame
// memory that the page hands to kivo_viz_render. The module's one import is
// the toolchain's notice that memory grew; views on it are rebuilt then.

// A plug-in's library name, as in kviz: halo_trace.
export type PluginId = string;

export type Lanes = 'simd' | 'plain';

// One plug-in of the pack.json that the web build writes beside the modules:
// its name and its two modules' files.
export interface PackEntry {
  name: PluginId;
  simd: string;
  plain: string;
}

// The plug-ins built, in the pack's order, from the folder of the modules.
export async function fetchPack(folder: string): Promise<PackEntry[]> {
  const response = await fetch(`${folder}pack.json`);
  if (!response.ok) throw new Error(`cannot load the list of plug-ins, pack.json (${response.status})`);
  const { plugins } = (await response.json()) as { plugins: PackEntry[] };
  if (!plugins?.length) throw new Error('pack.json lists no plug-in');
  return plugins;
}

interface Exports {
  memory: WebAssembly.Memory;
  _initialize(): void;
  malloc(bytes: number): number;
  free(pointer: number): void;
  kivo_viz_get_info(info: number): void;
  kivo_viz_init(width: number, height: number): number;
  kivo_viz_resize(width: number, height: number): void;
  kivo_viz_render(left: number, right: number, count: number, pixels: number, width: number, height: number): void;
  kivo_viz_shutdown(): void;
}

export interface PluginInfo {
  name: string;
  author: string;
  version: string;
}

// The smallest module that uses a SIMD instruction: it validates only where
// the browser has WebAssembly SIMD.
const kSimdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);

export function browserLanes(): Lanes {
  return WebAssembly.validate(kSimdProbe) ? 'simd' : 'plain';
}

export function moduleFile(entry: PackEntry, lanes: Lanes): string {
  return entry[lanes];
}

const kInfoBytes = 148;

export class PluginModule {
  private frame = 0;
  private frameBytes = 0;
  private left = 0;
  private right = 0;
  private blockCapacity = 0;

  private constructor(
    readonly id: PluginId,
    private readonly x: Exports,
  ) {}

  static async load(id: PluginId, module: WebAssembly.Module): Promise<PluginModule> {
    const instance = await WebAssembly.instantiate(module, { env: { emscripten_notify_memory_growth() {} } });
    const plugin = new PluginModule(id, instance.exports as unknown as Exports);
    plugin.x._initialize(); // the trail canvas's constructor
    return plugin;
  }

  info(): PluginInfo {
    const at = this.x.malloc(kInfoBytes);
    this.x.kivo_viz_get_info(at);
    const bytes = new Uint8Array(this.x.memory.buffer, at, kInfoBytes);
    const text = (from: number, length: number) => {
      const field = bytes.subarray(from, from + length);
      const end = field.indexOf(0);
      return new TextDecoder().decode(field.subarray(0, end < 0 ? length : end));
    };
    const info = { name: text(0, 64), author: text(64, 64), version: text(128, 16) };
    this.x.free(at);
    return info;
  }

  init(width: number, height: number): void {
    this.x.kivo_viz_init(width, height);
  }

  resize(width: number, height: number): void {
    this.x.kivo_viz_resize(width, height);
  }

  shutdown(): void {
    this.x.kivo_viz_shutdown();
  }

  // Room for a block of `count` samples a channel; returns the two channels'
  // views to fill before render(). Grows only, so a steady stream allocates nothing.
  samples(count: number): [Float32Array, Float32Array] {
    if (count > this.blockCapacity) {
      if (this.left) this.x.free(this.left);
      if (this.right) this.x.free(this.right);
      this.blockCapacity = Math.max(count, 2 * this.blockCapacity);
      this.left = this.alloc(this.blockCapacity * 4);
      this.right = this.alloc(this.blockCapacity * 4);
    }
    const buffer = this.x.memory.buffer;
    return [new Float32Array(buffer, this.left, count), new Float32Array(buffer, this.right, count)];
  }

  // Renders the block last written through samples() into a frame of
  // `width` x `height`; the result views the module's memory until the next call.
  render(count: number, width: number, height: number): Uint8Array {
    const bytes = width * height * 4;
    if (bytes > this.frameBytes) {
      if (this.frame) this.x.free(this.frame);
      this.frame = this.alloc(bytes);
      this.frameBytes = bytes;
    }
    this.x.kivo_viz_render(this.left, this.right, count, this.frame, width, height);
    return new Uint8Array(this.x.memory.buffer, this.frame, bytes);
  }

  private alloc(bytes: number): number {
    const at = this.x.malloc(bytes);
    if (at === 0) throw new Error(`no memory for ${bytes} bytes`);
    return at;
  }
}

// FNV-1a over the frame's 32-bit pixel words, as web/reference/reference_frames.c computes it.
export function frameDigest(frame: Uint8Array): string {
  const words = new Uint32Array(frame.buffer, frame.byteOffset, frame.byteLength / 4);
  let h = 2166136261;
  for (let i = 0; i < words.length; i++) h = Math.imul(h ^ words[i], 16777619);
  return (h >>> 0).toString(16).padStart(8, '0');
}
