// Saving a stretch of the sound as a video, off the main thread and as fast
// as the encoders go: a private instance of the plug-in renders the same
// blocks that the live view and `kviz render` give those frames, and the
// browser's own encoders (WebCodecs, through mediabunny) write the file.
import {
  AudioSample,
  AudioSampleSource,
  BufferTarget,
  Mp4OutputFormat,
  Output,
  QUALITY_HIGH,
  VideoSample,
  VideoSampleSource,
  WebMOutputFormat,
} from 'mediabunny';
import { FrameTiming } from './blocks';
import { PluginModule, type PluginId } from './plugin_module';

export type Container = 'webm' | 'mp4';

export type ToSaver =
  | {
      type: 'save';
      module: WebAssembly.Module;
      plugin: PluginId;
      rate: number;
      left: Float32Array;
      right: Float32Array;
      first: number; // the stretch, in samples
      count: number;
      fps: number;
      width: number;
      height: number;
      container: Container;
    }
  | { type: 'cancel' };

export type FromSaver =
  | { type: 'progress'; done: number; total: number }
  | { type: 'done'; bytes: ArrayBuffer; mime: string; frames: number; seconds: number }
  | { type: 'cancelled' }
  | { type: 'error'; message: string };

const kCodecs = { webm: { video: 'vp9', audio: 'opus' }, mp4: { video: 'avc', audio: 'aac' } } as const;
// Opus takes these rates only; other sound is resampled for it by the encoder's side.
const kOpusRates = [8000, 12000, 16000, 24000, 48000];
const kAudioChunk = 4096;

let output: Output | null = null;
let cancelled = false;
const post = (m: FromSaver, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(m, transfer);

async function save(job: Extract<ToSaver, { type: 'save' }>) {
  cancelled = false;
  const codecs = kCodecs[job.container];
  const target = new BufferTarget();
  output = new Output({ format: job.container === 'webm' ? new WebMOutputFormat() : new Mp4OutputFormat({ fastStart: 'in-memory' }), target });
  const video = new VideoSampleSource({ codec: codecs.video, bitrate: QUALITY_HIGH, keyFrameInterval: 2 });
  const audioRate = codecs.audio === 'opus' && !kOpusRates.includes(job.rate) ? 48000 : job.rate;
  const audio = new AudioSampleSource({ codec: codecs.audio, bitrate: QUALITY_HIGH, transform: { sampleRate: audioRate } });
  output.addVideoTrack(video, { frameRate: job.fps });
  output.addAudioTrack(audio);
  await output.start();

  const timing = new FrameTiming(job.rate, job.fps, { first: job.first, count: job.count });
  const plugin = await PluginModule.load(job.plugin, job.module);
  plugin.init(job.width, job.height);
  let sent = job.first; // sound handed to the encoder so far
  const end = job.first + job.count;
  for (let f = 0; f < timing.frameCount; f++) {
    if (cancelled) return;
    const block = timing.block(f);
    const [left, right] = plugin.samples(block.count);
    left.set(job.left.subarray(block.first, block.first + block.count));
    right.set(job.right.subarray(block.first, block.first + block.count));
    const pixels = plugin.render(block.count, job.width, job.height);
    const sample = new VideoSample(pixels, {
      format: 'RGBX',
      codedWidth: job.width,
      codedHeight: job.height,
      timestamp: f / job.fps,
      duration: 1 / job.fps,
    });
    await video.add(sample);
    sample.close();
    // The sound up to the end of this frame's block, in chunks.
    const soundEnd = Math.min(end, block.first + block.count);
    while (sent < soundEnd) {
      const n = Math.min(kAudioChunk, soundEnd - sent);
      const planar = new Float32Array(2 * n);
      planar.set(job.left.subarray(sent, sent + n), 0);
      planar.set(job.right.subarray(sent, sent + n), n);
      const chunk = new AudioSample({ data: planar, format: 'f32-planar', numberOfChannels: 2, sampleRate: job.rate, timestamp: (sent - job.first) / job.rate });
      await audio.add(chunk);
      chunk.close();
      sent += n;
    }
    if (f % 10 === 0) post({ type: 'progress', done: f, total: timing.frameCount });
  }
  if (cancelled) return;
  await output.finalize();
  const bytes = target.buffer!;
  post({ type: 'done', bytes, mime: output.format.mimeType, frames: timing.frameCount, seconds: job.count / job.rate }, [bytes]);
}

self.onmessage = async (event: MessageEvent<ToSaver>) => {
  const m = event.data;
  if (m.type === 'cancel') {
    cancelled = true;
    await output?.cancel();
    post({ type: 'cancelled' });
    return;
  }
  try {
    await save(m);
  } catch (error) {
    if (!cancelled) post({ type: 'error', message: error instanceof Error ? error.message : String(error) });
  }
};
