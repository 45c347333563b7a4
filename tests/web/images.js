// The images the tool knows, for the page's tests, its screenshots and the
// web benchmark, which make their own: each title, where an image holds it,
// and the lines the tool's report starts with for it.
'use strict';

// Where the title is in an image behind its header, and in one without.
const TITLE = 0x101c0;
const HEADERLESS_TITLE = TITLE - 512;

const EarthBound = { title: 'EARTH BOUND (J)', lines: ['EarthBound ROM loaded. Expanding.'] };
const Mother2 = { title: 'MOTHER-2       ', lines: ['Mother 2 ROM loaded. Expanding.'] };
const BadDump = {
  title: 'EARTH BOUND    ',
  lines: ['EarthBound ROM version 2 (bad dump) detected. Expanding anyway.', 'Fix the ROM with sordelle, found at the Ostrival site.'],
};

// Varied bytes from a seed, so that data read from the wrong place shows.
function bytes(size, seed) {
  const data = new Uint8Array(size);
  let x = seed * 2654435761 + size;
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    data[i] = x & 255;
  }
  return data;
}

// A ROM's bytes as cartridges hold them: code and data between runs of zeros
// and of 0xFF, so that bytes 512 off match as often as a real ROM's do.
function shaped(size, seed) {
  const out = Buffer.from(bytes(size, seed));
  const pick = bytes(4096, seed + 1);
  for (let at = 0, k = 0; at < size; k++) {
    const length = 256 + pick[k % 4096] * 16;
    const what = pick[(k + 7) % 4096] % 4;
    if (what === 0) out.fill(0, at, Math.min(size, at + length));
    else if (what === 1) out.fill(0xff, at, Math.min(size, at + length));
    at += length * 2;
  }
  return out;
}

// A hack as a modder makes one on `base`: tables moved, areas cleared and
// text written, at `n` places; with `tail`, more written past its end, to
// `tail` bytes in all.
function modded(base, n, seed, tail = 0) {
  const out = tail ? Buffer.concat([base, Buffer.alloc(Math.max(0, tail - base.length))]) : Buffer.from(base);
  const r = bytes(n * 4, seed);
  for (let k = 0; k < n; k++) {
    const at = ((r[4 * k] << 16) | (r[4 * k + 1] << 8) | r[4 * k + 2]) % (out.length - 300);
    const length = 2 + r[4 * k + 3];
    const from = (at * 7) % (base.length - length);
    if (k % 4 === 0) base.copy(out, at, from, from + length);
    else if (k % 4 !== 3) out.fill(k % 2 ? 0 : 0xff, at, at + length);
    else out.write('HELLO TRAVELLER '.repeat(20).slice(0, length), at, 'latin1');
  }
  return out;
}

// The size of an expanded image behind its header.
const FULL = 4194816;
const cat = (...parts) => Buffer.concat(parts.map((part) => Buffer.from(part)));
// As the tool grows a file: blocks of 255 zeros and a 2 up to the size of a 4 MiB image behind a header.
const grown = (headed) => {
  const fill = new Uint8Array(FULL - headed.length);
  for (let i = 255; i < fill.length; i += 256) fill[i] = 2;
  return cat(headed, fill);
};

module.exports = { TITLE, HEADERLESS_TITLE, EarthBound, Mother2, BadDump, bytes, shaped, modded, FULL, cat, grown };
