// The zip of "Download all", from [name, bytes] pairs (an array or a Map),
// each stored as it is: images gain little from compression, and a stored zip
// is made at once. Names in UTF-8, and flagged so; sizes below the 4 GiB
// past which a plain zip's offsets wrap, as tovrastZipParts keeps them. The
// page's own: fflate's Zip and ZipPassThrough take 5,256 bytes minified,
// this 990.
import { Inflate } from 'fflate';
import { tovrastSums } from './sums.js';

const tovrastZip = (files, now = new Date()) => {
  const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  const date = (Math.max(0, now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  const parts = [];
  const directory = [];
  let offset = 0;
  for (const [name, data] of files) {
    const path = new TextEncoder().encode(name);
    const sum = tovrastSums.crc32(data);
    // What a file's header and its entry in the directory share, from "version needed" on.
    const fields = (view, at) => {
      for (const [size, value] of [[2, 20], [2, 0x0800], [2, 0], [2, time], [2, date], [4, sum], [4, data.length], [4, data.length], [2, path.length]]) {
        if (size === 2) view.setUint16(at, value, true);
        else view.setUint32(at, value, true);
        at += size;
      }
    };
    const header = new Uint8Array(30 + path.length);
    const local = new DataView(header.buffer);
    local.setUint32(0, 0x04034b50, true);
    fields(local, 4);
    header.set(path, 30);
    const entry = new Uint8Array(46 + path.length);
    const central = new DataView(entry.buffer);
    central.setUint32(0, 0x02014b50, true);
    // Made on Unix, as a plain file readable by all: Info-ZIP's unzip reads
    // the names of an MS-DOS zip as code page 437, UTF-8 flag or not.
    central.setUint16(4, 0x0314, true);
    fields(central, 6);
    central.setUint32(38, 0o100644 * 0x10000, true);
    central.setUint32(42, offset, true);
    entry.set(path, 46);
    parts.push(header, data);
    directory.push(entry);
    offset += header.length + data.length;
  }
  // The count is of the entries written: a Map has no length.
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, directory.length, true);
  end.setUint16(10, directory.length, true);
  end.setUint32(12, directory.reduce((n, entry) => n + entry.length, 0), true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...directory, end]);
};

// Download all's files, [name, size] in order, as the parts of zips they go
// in (each a list of the files' places): each part at most `most` bytes,
// headers and directory counted. Browsers cancel a download of some 600 MB
// made in the page; and parts of 500 MB keep each zip far below 4 GiB.
const tovrastZipParts = (files, most = 500e6) => {
  const parts = [];
  let used = Infinity;
  files.forEach(([name, size], i) => {
    const cost = 76 + 2 * new TextEncoder().encode(name).length + size;
    if (used + cost > most) {
      parts.push([]);
      used = 22;
    }
    parts[parts.length - 1].push(i);
    used += cost;
  });
  return parts;
};

// The files of a .zip given to the page, read as an archiver that trusts
// nothing reads them: its directory first, each entry's header and sums
// checked against it, and an entry unpacked only when asked for, within a
// bound on the whole. tovrastZipped(bytes) gives { entries, unpack, peek }
// or throws an error whose `why` says why the zip is refused at once. Each
// entry is { path, name (without its folders), size, trouble, method }:
// trouble null, or "encrypted", "method" (packed in a way fflate's Inflate
// cannot undo: `method` names it) or "damaged". Folders and
// macOS's resource forks are left out. unpack(entry) gives its bytes or
// throws (why: "damaged" or "budget"); peek(entry, n) its first n bytes at most.
const tovrastZipped = (() => {
  'use strict';
  const Methods = { 9: 'Deflate64', 12: 'bzip2', 14: 'LZMA', 93: 'Zstandard', 95: 'XZ', 98: 'PPMd' };
  const refuse = (why, n) => Object.assign(new Error(why), { why, n });

  // `most`: what the entries may unpack to, all told; `pause` lets the page answer.
  return (bytes, most = 2 ** 28, pause = () => new Promise((resolve) => setTimeout(resolve))) => {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    // 0 past the end, which no signature or size checked here is.
    const u16 = (at) => (at >= 0 && at + 2 <= bytes.length ? view.getUint16(at, true) : 0);
    const u32 = (at) => (at >= 0 && at + 4 <= bytes.length ? view.getUint32(at, true) : 0);
    // The end record: the last whose comment runs no further than the file.
    const first = Math.max(0, bytes.length - 65557);
    let end = bytes.length - 22;
    while (end >= first && !(u32(end) === 0x06054b50 && end + 22 + u16(end + 20) <= bytes.length)) end--;
    if (end < first) throw refuse('notZip');
    const count = u16(end + 10);
    const directory = u32(end + 16);
    // Split into parts, or Zip64 (whose sizes the page never needs).
    if (u32(end + 4) || u16(end + 8) !== count || count === 0xffff || directory === 0xffffffff) throw refuse('form');
    // More than any hack ships: refused before its directory is read.
    if (count > 1000) throw refuse('tooMany', count);
    const entries = [];
    const spans = [];
    let at = directory;
    for (let i = 0; i < count; i++) {
      if (u32(at) !== 0x02014b50 || at + 46 > end) throw refuse('notZip');
      const [flags, method, sum, packed, size, length, offset] = [u16(at + 8), u16(at + 10), u32(at + 16), u32(at + 20), u32(at + 24), u16(at + 28), u32(at + 42)];
      const raw = bytes.subarray(at + 46, at + 46 + length);
      at += 46 + length + u16(at + 30) + u16(at + 32);
      if (at > end) throw refuse('notZip');
      let path;
      try {
        path = new TextDecoder('utf-8', { fatal: true }).decode(raw);
      } catch {
        // A byte a character, as fflate reads a name not flagged as UTF-8.
        path = flags & 0x800 ? new TextDecoder().decode(raw) : String.fromCharCode(...raw);
      }
      // Its own header: the same method, name and (unless they follow the
      // data) sums and sizes, its data whole before the directory, where the
      // sizes that follow it agree too.
      const start = offset + 30 + u16(offset + 26) + u16(offset + 28);
      const whole = u32(offset) === 0x04034b50 && start + packed <= directory;
      spans.push([offset, whole ? start + packed : offset + 30]);
      const later = flags & 8;
      const own = [u32(offset + 14), u32(offset + 18), u32(offset + 22)];
      const after = start + packed + (u32(start + packed) === 0x08074b50 ? 4 : 0);
      const agrees = whole && u16(offset + 8) === method && u16(offset + 26) === length && raw.every((b, k) => bytes[offset + 30 + k] === b)
        && [sum, packed, size].every((value, k) => (later ? !own[k] || own[k] === value : own[k] === value) && (!later || u32(after + 4 * k) === value));
      if (path.endsWith('/') || /(^|\/)__MACOSX\//.test(path)) continue;
      const entry = { path, name: path.slice(path.lastIndexOf('/') + 1), size, trouble: null, method: Methods[method] || `method ${method}` };
      entries.push(entry);
      if (flags & 1) entry.trouble = 'encrypted';
      else if (method !== 0 && method !== 8) entry.trouble = 'method';
      else if (!agrees || (method === 0 && packed !== size)) entry.trouble = 'damaged';
      else Object.assign(entry, { sum, data: bytes.subarray(start, start + packed), stored: !method });
    }
    // Two entries over the same bytes are how a few kilobytes unpack to gigabytes.
    spans.sort((a, b) => a[0] - b[0]);
    if (spans.some((span, k) => k && span[0] < spans[k - 1][1])) throw refuse('overlap');

    let last = performance.now();
    const rest = async () => {
      if (performance.now() - last > 30) await pause();
      last = performance.now();
    };
    // Inflates into `out` a slice at a time (16 KiB, none making more than
    // some 16 MiB), until the data ends or makes more than `out` holds, or
    // (`first`) out is full; gives how many bytes it made.
    async function inflate({ data }, out, first) {
      let made = 0;
      const inflater = new Inflate((chunk) => {
        if (made < out.length) out.set(chunk.subarray(0, out.length - made), made);
        made += chunk.length;
      });
      for (let from = 0; from < data.length && (first ? made < out.length : made <= out.length); from += 16384) {
        // The pause first, as the page may have been busy since the last.
        if (!first) await rest();
        inflater.push(data.subarray(from, from + 16384), from + 16384 >= data.length);
      }
      return made;
    }
    async function unpack(entry) {
      if (entry.trouble) throw refuse(entry.trouble);
      if (entry.size > most) throw refuse('budget');
      most -= entry.size;
      const out = entry.stored ? entry.data.slice() : new Uint8Array(entry.size);
      let sum = -1;
      try {
        if (entry.stored || await inflate(entry, out) === out.length) {
          sum = 0;
          for (let from = 0; from < out.length; from += 4e6) {
            await rest();
            sum = tovrastSums.crc32(out.subarray(from, from + 4e6), sum);
          }
        }
      } catch {
        // Data that is no deflate stream.
      }
      if (sum !== entry.sum) {
        entry.trouble = 'damaged';
        throw refuse('damaged');
      }
      return out;
    }
    async function peek(entry, n) {
      const out = new Uint8Array(Math.min(n, entry.size));
      try {
        return entry.trouble ? out.subarray(0, 0) : entry.stored ? entry.data.slice(0, n) : out.subarray(0, await inflate(entry, out, true));
      } catch {
        // Its damage is found if it is ever unpacked.
        return out.subarray(0, 0);
      }
    }
    return { entries, unpack, peek };
  };
})();
// A .zip by its name or its first bytes (an entry's header, or the end record of an empty one).
const tovrastIsZip = (name, data) => /\.zip$/i.test(name)
  || (data.length >= 4 && data[0] === 0x50 && data[1] === 0x4b && ((data[2] === 3 && data[3] === 4) || (data[2] === 5 && data[3] === 6)));
export { tovrastZip, tovrastZipParts, tovrastZipped, tovrastIsZip };
