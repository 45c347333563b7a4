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

module.exports = { TITLE, HEADERLESS_TITLE, EarthBound, Mother2, BadDump, bytes };
