// Live sound into the page: the audio thread hands every sample of its input
// on, in chunks, through the port it was given, to the render worker. The
// samples go on unchanged; an analyser node would give only a coarse picture.

// 5 ms at 48 kHz: small against a frame's block, so a block is whole soon
// after its last sample is heard.
const kChunk = 256;

class CaptureProcessor extends AudioWorkletProcessor {
  private out: MessagePort | null = null;
  private left = new Float32Array(kChunk);
  private right = new Float32Array(kChunk);
  private filled = 0;

  constructor() {
    super();
    this.port.onmessage = (e: MessageEvent<MessagePort>) => (this.out = e.data);
  }

  process(inputs: Float32Array[][]): boolean {
    const input = inputs[0];
    if (!input || input.length === 0 || !this.out) return true;
    const l = input[0];
    const r = input.length > 1 ? input[1] : input[0];
    for (let i = 0; i < l.length; ) {
      const n = Math.min(l.length - i, kChunk - this.filled);
      this.left.set(l.subarray(i, i + n), this.filled);
      this.right.set(r.subarray(i, i + n), this.filled);
      this.filled += n;
      i += n;
      if (this.filled === kChunk) {
        this.out.postMessage([this.left, this.right], [this.left.buffer, this.right.buffer]);
        this.left = new Float32Array(kChunk);
        this.right = new Float32Array(kChunk);
        this.filled = 0;
      }
    }
    return true;
  }
}

registerProcessor('kivo-capture', CaptureProcessor);
