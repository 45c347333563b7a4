// CRC32 (that of zip and of the dump lists), eight bytes a step with eight
// tables, so that hashing an image costs a few milliseconds. A part of the
// page of its own, so that the zip and its tests share it.
const tovrastCrc32 = (() => {
  const tables = new Int32Array(8 * 256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    tables[n] = c;
  }
  for (let n = 256; n < 8 * 256; n++) tables[n] = tables[tables[n - 256] & 255] ^ (tables[n - 256] >>> 8);
  return (data) => {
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
})();
