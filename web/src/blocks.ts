// How sound is cut into frames, as kviz does it (host/include/kivo/frame_timing.h):
// frame i gets the samples from floor(i * rate / fps) to floor((i + 1) * rate / fps),
// at least one, so frames stay in time with the sound over any length.

export interface SampleRange {
  first: number;
  count: number;
}

export function blockStart(index: number, rate: number, fps: number): number {
  return Math.floor((index * rate) / fps);
}

// The frames over a span of a clip: frames cover it from its start.
export class FrameTiming {
  readonly frameCount: number;

  constructor(
    readonly rate: number,
    readonly fps: number,
    readonly span: SampleRange,
  ) {
    if (!(rate >= 1) || !(fps > 0) || !Number.isFinite(fps)) throw new Error('needs a sample rate of 1 or more and a frame rate above 0');
    let count = 0;
    if (span.count > 0) {
      count = Math.max(1, Math.ceil((span.count * fps) / rate));
      while (count > 1 && this.startOf(count - 1) >= span.count) --count;
      while (this.startOf(count) < span.count) ++count;
    }
    this.frameCount = count;
  }

  private startOf(index: number): number {
    return blockStart(index, this.rate, this.fps);
  }

  // The block of frame `index`, absolute in the clip; always at least one sample.
  block(index: number): SampleRange {
    const last = Math.max(this.span.count - 1, 0);
    const start = Math.min(this.startOf(index), last);
    const end = Math.min(Math.max(this.startOf(index + 1), start + 1), Math.max(this.span.count, start + 1));
    return { first: this.span.first + start, count: end - start };
  }

  // The frame whose block holds the sample `offset` into the span.
  frameAt(offset: number): number {
    let index = Math.max(0, Math.floor((offset * this.fps) / this.rate));
    while (index > 0 && this.startOf(index) > offset) --index;
    while (this.startOf(index + 1) <= offset) ++index;
    return index;
  }
}
