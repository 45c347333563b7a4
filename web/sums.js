// The sums a modder compares with a hack's readme or a list of dumps: CRC32
// (that of zip too), MD5 and SHA-1, of bytes given. A part of the page of its own,
// so that the zip and the tests share it.
export const tovrastSums = (() => {
  'use strict';
  // CRC32 eight bytes a step with eight tables, so that hashing an image
  // costs a few milliseconds.
  const tables = new Int32Array(8 * 256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    tables[n] = c;
  }
  for (let n = 256; n < 8 * 256; n++) tables[n] = tables[tables[n - 256] & 255] ^ (tables[n - 256] >>> 8);
  // `crc` is that of bytes before these, to go on from.
  const crc32 = (data, crc = 0) => {
    const t = tables;
    let c = ~crc;
    let i = 0;
    for (const end = data.length - 7; i < end; i += 8) {
      const a = c ^ (data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (data[i + 3] << 24));
      c = t[1792 + (a & 255)] ^ t[1536 + ((a >>> 8) & 255)] ^ t[1280 + ((a >>> 16) & 255)] ^ t[1024 + (a >>> 24)]
        ^ t[768 + data[i + 4]] ^ t[512 + data[i + 5]] ^ t[256 + data[i + 6]] ^ t[data[i + 7]];
    }
    for (; i < data.length; i++) c = t[(c ^ data[i]) & 255] ^ (c >>> 8);
    return (c ^ -1) >>> 0;
  };
  const hex = (sum) => sum.toString(16).toUpperCase().padStart(8, '0');

  // SHA-1 by the browser itself; crypto.subtle is there in every secure
  // context (HTTPS, localhost and a file from disk), else null.
  async function sha1(data) {
    if (!globalThis.crypto || !crypto.subtle) return null;
    const sum = new Uint8Array(await crypto.subtle.digest('SHA-1', data));
    return [...sum].map((b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
  }

  // MD5 (RFC 1321), which browsers do not offer: the page's own, a few
  // hundred bytes where a library would be kilobytes. Shifts and sines'
  // constants per step; 64-byte blocks read in place, the last one or two
  // padded with the length in bits.
  const Shifts = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
  const Sines = Int32Array.from({ length: 64 }, (_, i) => Math.floor(Math.abs(Math.sin(i + 1)) * 2 ** 32));
  function md5(data) {
    const state = Int32Array.of(0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476);
    const words = new Int32Array(16);
    const block = (bytes, at) => {
      for (let i = 0; i < 16; i++, at += 4) words[i] = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24);
      let [a, b, c, d] = state;
      for (let i = 0; i < 64; i++) {
        let f;
        let g;
        if (i < 16) {
          f = (b & c) | (~b & d);
          g = i;
        } else if (i < 32) {
          f = (d & b) | (~d & c);
          g = (5 * i + 1) & 15;
        } else if (i < 48) {
          f = b ^ c ^ d;
          g = (3 * i + 5) & 15;
        } else {
          f = c ^ (b | ~d);
          g = (7 * i) & 15;
        }
        const sum = (a + f + Sines[i] + words[g]) | 0;
        const shift = Shifts[((i >> 4) << 2) | (i & 3)];
        a = d;
        d = c;
        c = b;
        b = (b + ((sum << shift) | (sum >>> (32 - shift)))) | 0;
      }
      state[0] += a;
      state[1] += b;
      state[2] += c;
      state[3] += d;
    };
    const whole = data.length & ~63;
    for (let at = 0; at < whole; at += 64) block(data, at);
    const tail = new Uint8Array(data.length - whole < 56 ? 64 : 128);
    tail.set(data.subarray(whole));
    tail[data.length - whole] = 0x80;
    const bits = new DataView(tail.buffer, tail.length - 8);
    bits.setUint32(0, data.length * 8, true);
    bits.setUint32(4, Math.floor(data.length / 2 ** 29), true);
    for (let at = 0; at < tail.length; at += 64) block(tail, at);
    return [...new Uint8Array(state.buffer)].map((b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
  }

  // The sums a dump is known by, as the page shows them: upper-case
  // hexadecimal. MD5, slower, is worked out when asked for.
  // The SHA-1 started first: the browser works it out off the page's thread
  // while the CRC32 is worked out on it.
  const all = async (data) => {
    const sha = sha1(data);
    return { crc32: hex(crc32(data)), sha1: await sha };
  };
  return { crc32, hex, md5, sha1, all };
})();
