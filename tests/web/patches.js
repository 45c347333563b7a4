// IPS, UPS and BPS patches for the page's tests and benchmark, written here
// from the formats' public descriptions, never by the page's applier.
'use strict';

const zlib = require('node:zlib');

// gzip's CRC32 (its trailer), as zlib.crc32 is only in Node.js 20.15 and
// later and Debian's is 18.
const crc32 = (data) => {
  const gz = zlib.gzipSync(data, { level: 0 });
  return gz.readUInt32LE(gz.length - 8);
};
const sum = crc32;
const le32 = (n) => {
  const out = Buffer.alloc(4);
  out.writeUInt32LE(n >>> 0);
  return out;
};

// UPS's and BPS's numbers: seven bits a byte, low first, the last byte
// flagged by its top bit, each longer form starting where the shorter ones end.
function number(n) {
  const out = [];
  for (;;) {
    const low = n % 128;
    n = Math.floor(n / 128);
    if (n === 0) {
      out.push(0x80 | low);
      return out;
    }
    out.push(low);
    n--;
  }
}

// The footer: the source's, the target's and then the patch's own CRC32.
// `source` and `target` may be given as sums already (a hostile patch's).
function footed(body, source, target) {
  const crc = (data) => (typeof data === 'number' ? data : sum(data));
  const most = Buffer.concat([Buffer.from(body), le32(crc(source)), le32(crc(target))]);
  return Buffer.concat([most, le32(sum(most))]);
}

// BPS: SourceRead where the target has the source's byte, TargetRead where not.
// `actions` instead gives the actions as they are, for a hostile patch.
function bps(source, target, actions = null) {
  const out = [...Buffer.from('BPS1'), ...number(source.length), ...number(target.length), ...number(0)];
  const action = (kind, length) => out.push(...number((length - 1) * 4 + kind));
  const same = (i) => i < source.length && source[i] === target[i];
  for (let i = 0; !actions && i < target.length;) {
    let n = 0;
    while (i + n < target.length && same(i + n)) n++;
    if (n) {
      action(0, n);
    } else {
      while (i + n < target.length && !same(i + n)) n++;
      action(1, n);
      for (let k = 0; k < n; k++) out.push(target[i + k]);
    }
    i += n;
  }
  for (const [kind, length, ...rest] of actions || []) {
    action(kind, length);
    out.push(...rest);
  }
  return footed(out, source, target);
}

// UPS: the distance from the end of the last run, the run's bytes XOR the
// source's, and a zero, which passes one byte unchanged.
function ups(source, target) {
  const out = [...Buffer.from('UPS1'), ...number(source.length), ...number(target.length)];
  const size = Math.max(source.length, target.length);
  const at = (data, i) => (i < data.length ? data[i] : 0);
  let from = 0;
  for (let i = 0; i < size; i++) {
    if (at(source, i) === at(target, i)) continue;
    out.push(...number(i - from));
    for (; i < size && at(source, i) !== at(target, i); i++) out.push(at(source, i) ^ at(target, i));
    out.push(0);
    from = i + 1;
  }
  return footed(out, source, target);
}

// IPS from records: [offset, bytes] or [offset, count, byte], a run.
function ips(records) {
  const parts = [Buffer.from('PATCH')];
  for (const [offset, data, byte] of records) {
    const head = Buffer.alloc(5);
    head.writeUIntBE(offset, 0, 3);
    if (typeof data === 'number') {
      const run = Buffer.alloc(3);
      run.writeUInt16BE(data);
      run[2] = byte;
      parts.push(head, run);
    } else {
      head.writeUInt16BE(data.length, 3);
      parts.push(head, Buffer.from(data));
    }
  }
  parts.push(Buffer.from('EOF'));
  return Buffer.concat(parts);
}

// The records of an IPS patch written onto a copy of `data`, which grows where they reach past its end.
function ipsApplied(data, records) {
  let out = Buffer.from(data);
  for (const [offset, bytes, byte] of records) {
    const run = typeof bytes === 'number' ? Buffer.alloc(bytes, byte) : Buffer.from(bytes);
    if (offset + run.length > out.length) out = Buffer.concat([out, Buffer.alloc(offset + run.length - out.length)]);
    run.copy(out, offset);
  }
  return out;
}

// IPS as a comparing encoder makes it from two files: a record for each run
// of bytes that differ, and for each past the base's end, at most 65,535
// bytes a record.
function compared(base, target) {
  const records = [];
  const same = (k) => k < base.length && base[k] === target[k];
  for (let i = 0; i < target.length;) {
    if (same(i)) {
      i++;
      continue;
    }
    let j = i;
    while (j < target.length && !same(j) && j - i < 0xffff) j++;
    records.push([i, target.subarray(i, j)]);
    i = j;
  }
  return ips(records);
}

module.exports = { bps, ups, ips, ipsApplied, compared, number, crc32 };
