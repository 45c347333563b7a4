// The sums a modder compares with a hack's readme or a list of dumps: CRC32
// (that of zip too) and SHA-1, of bytes given. A part of the page of its own,
// so that the zip and the tests share it.
const tovrastSums = (() => {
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
  const crc32 = (data) => {
    const t = tables;
    let c = -1;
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

  // The sums as the page shows them: upper-case hexadecimal.
  const all = async (data) => ({ crc32: hex(crc32(data)), sha1: await sha1(data) });
  return { crc32, hex, sha1, all };
})();
