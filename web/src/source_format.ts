// What a file's own header says of its sound, for the two formats whose
// samples must reach the plug-ins exactly: 16-bit PCM WAV and FLAC.
//
// Chromium's decoder turns a 16-bit sample s into s / 32767 when s > 0 and
// s / 32768 otherwise. The plug-ins are owed s / 32768, as kviz gives them;
// undoing the division is exact, since s / 32767 as a float is within 2^-24
// of it and the nearest whole multiple of 1/32767 is s again.

export interface SourceFormat {
  rate: number;
  bits: number;
}

function wavFormat(v: DataView): SourceFormat | null {
  for (let at = 12; at + 8 <= v.byteLength; ) {
    const length = v.getUint32(at + 4, true);
    if (v.getUint32(at, false) === 0x666d7420 /* 'fmt ' */ && length >= 16 && at + 24 <= v.byteLength) {
      const format = v.getUint16(at + 8, true);
      if (format !== 1 && format !== 0xfffe) return null; // not integer PCM
      return { rate: v.getUint32(at + 12, true), bits: v.getUint16(at + 22, true) };
    }
    at += 8 + length + (length & 1);
  }
  return null;
}

// STREAMINFO, the first metadata block: 20 bits of rate, 3 of channels, 5 of bits per sample.
function flacFormat(v: DataView): SourceFormat | null {
  if (v.byteLength < 8 + 14 || (v.getUint8(4) & 0x7f) !== 0) return null;
  const b = (i: number) => v.getUint8(8 + i);
  return { rate: (b(10) << 12) | (b(11) << 4) | (b(12) >> 4), bits: (((b(12) & 1) << 4) | (b(13) >> 4)) + 1 };
}

export function sourceFormat(head: ArrayBuffer): SourceFormat | null {
  const v = new DataView(head);
  if (v.byteLength < 12) return null;
  if (v.getUint32(0, false) === 0x52494646 /* RIFF */ && v.getUint32(8, false) === 0x57415645 /* WAVE */) return wavFormat(v);
  if (v.getUint32(0, false) === 0x664c6143 /* fLaC */) return flacFormat(v);
  return null;
}

// Turns the browser's decoding of a 16-bit source into s / 32768, in place.
export function exactSixteenBit(samples: Float32Array): void {
  for (let i = 0; i < samples.length; i++) if (samples[i] > 0) samples[i] = Math.round(samples[i] * 32767) / 32768;
}
