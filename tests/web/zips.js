// Zips as the page is given them, for the zip reader's tests and the
// browsers': made here so that each entry can be wrong in one way.
'use strict';

const zlib = require('node:zlib');

// gzip's CRC32: Node.js 18 has no zlib.crc32.
const crc = (data) => zlib.gzipSync(data, { level: 0 }).readUInt32LE(zlib.gzipSync(data, { level: 0 }).length - 8);

// A zip of entries { name, data, method (8 deflates, the default), flags,
// and what the headers say where it is not the truth: crc, size (both
// headers), listed (the directory's size alone), packed (the data cut
// short), own (the name in its own header), at (the earlier entry whose
// header it points at, having none of its own) }; `later` puts the sums and sizes after the data, as a zip
// written in one pass does. `count`: the end record's count instead.
function zipOf(entries, { count } = {}) {
  const locals = [];
  const central = [];
  let offset = 0;
  const offsets = [];
  for (const e of entries) {
    const name = Buffer.from(e.name);
    const method = e.method ?? 8;
    const packed = method === 8 ? zlib.deflateRawSync(e.data) : e.data;
    const data = e.packed === undefined ? packed : packed.subarray(0, e.packed);
    const sum = e.crc ?? crc(e.data);
    const size = e.size ?? e.data.length;
    const flags = (e.flags ?? 0) | 0x800 | (e.later ? 8 : 0);
    const fields = (b, at, listed) => {
      b.writeUInt16LE(20, at); b.writeUInt16LE(flags, at + 2); b.writeUInt16LE(method, at + 4);
      b.writeUInt32LE(e.later && !listed ? 0 : sum, at + 10); b.writeUInt32LE(e.later && !listed ? 0 : data.length, at + 14);
      b.writeUInt32LE(e.later && !listed ? 0 : (listed ? e.listed ?? size : size), at + 18); b.writeUInt16LE(name.length, at + 22);
    };
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    fields(local, 4, false);
    const descriptor = Buffer.alloc(e.later ? 16 : 0);
    if (e.later) [0x08074b50, sum, data.length, size].forEach((v, k) => descriptor.writeUInt32LE(v, 4 * k));
    offsets.push(offset);
    // One that points at another's header has none of its own.
    if (e.at === undefined) locals.push(local, e.own ? Buffer.from(e.own) : name, data, descriptor);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0);
    entry.writeUInt16LE(0x0314, 4);
    fields(entry, 6, true);
    entry.writeUInt32LE(e.at === undefined ? offset : offsets[e.at], 42);
    central.push(entry, name);
    if (e.at === undefined) offset += 30 + name.length + data.length + descriptor.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(count ?? entries.length, 8);
  end.writeUInt16LE(count ?? entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return new Uint8Array(Buffer.concat([...locals, directory, end]));
}

module.exports = { zipOf, crc };
