// The sound the plug-ins are given, by absolute sample index: a decoded file
// whole, or a live source's recent past in a ring.

export interface SampleStore {
  readonly rate: number;
  // Samples 0 .. end - 1 have arrived (a file's whole length).
  readonly end: number;
  // Copies samples [first, first + left.length) into the two arrays.
  read(first: number, left: Float32Array, right: Float32Array): void;
}

export class FileStore implements SampleStore {
  constructor(
    readonly rate: number,
    private readonly left: Float32Array,
    private readonly right: Float32Array,
  ) {}

  get end(): number {
    return this.left.length;
  }

  read(first: number, left: Float32Array, right: Float32Array): void {
    left.set(this.left.subarray(first, first + left.length));
    right.set(this.right.subarray(first, first + right.length));
  }
}

// Enough for the preroll and the catch-up limit, and far more.
const kRingSeconds = 8;

export class LiveStore implements SampleStore {
  private readonly ring: [Float32Array, Float32Array];
  private received = 0;

  constructor(readonly rate: number) {
    const size = Math.ceil(rate * kRingSeconds);
    this.ring = [new Float32Array(size), new Float32Array(size)];
  }

  get end(): number {
    return this.received;
  }

  push(left: Float32Array, right: Float32Array): void {
    const size = this.ring[0].length;
    for (let i = 0; i < left.length; ) {
      const at = (this.received + i) % size;
      const n = Math.min(left.length - i, size - at);
      this.ring[0].set(left.subarray(i, i + n), at);
      this.ring[1].set(right.subarray(i, i + n), at);
      i += n;
    }
    this.received += left.length;
  }

  read(first: number, left: Float32Array, right: Float32Array): void {
    const size = this.ring[0].length;
    for (let i = 0; i < left.length; ) {
      const at = (first + i) % size;
      const n = Math.min(left.length - i, size - at);
      left.set(this.ring[0].subarray(at, at + n), i);
      right.set(this.ring[1].subarray(at, at + n), i);
      i += n;
    }
  }
}
