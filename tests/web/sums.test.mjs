// The page's sums, without a browser: web/sums.js against OpenSSL (MD5,
// SHA-1) and gzip's CRC32, on sizes about the edges of a 64-byte block and
// an image's size. Run by tests/web/run.
import { it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import zlib from 'node:zlib';

import { tovrastSums } from '../../web/sums.js';
import { bytes } from './images.js';

const openssl = (digest, data) => {
  const done = spawnSync('openssl', ['dgst', `-${digest}`, '-r'], { input: data, encoding: 'utf8' });
  assert.equal(done.status, 0, done.stderr);
  return done.stdout.split(' ')[0].toUpperCase();
};
const gzipCrc32 = (data) => {
  const gz = zlib.gzipSync(data, { level: 0 });
  return gz.readUInt32LE(gz.length - 8).toString(16).toUpperCase().padStart(8, '0');
};

// Padding takes one block or two; a header, an image and an expanded one.
const SIZES = [0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 512, 3146240, 4194816];

it('gives the CRC32, MD5 and SHA-1 that gzip and OpenSSL give', async () => {
  for (const size of SIZES) {
    const data = bytes(size, size % 7);
    const sums = await tovrastSums.all(data);
    assert.deepEqual({ ...sums, md5: tovrastSums.md5(data) },
      { crc32: gzipCrc32(data), md5: openssl('md5', data), sha1: openssl('sha1', data) }, `${size} bytes`);
  }
});

// Eight bytes a step: each length about a step's edge and a whole image, from
// each start within a step of a larger buffer, whole and gone on from a part.
it('gives zlib\'s CRC32 at every length about a step, from any start, and goes on from a part', () => {
  const all = bytes(4194304 + 16, 5);
  for (const length of [0, 1, 7, 8, 9, 15, 16, 17, 4194304]) {
    for (let start = 0; start < 8; start++) {
      const data = all.subarray(start, start + length);
      const zlibs = gzipCrc32(data);
      const part = Math.floor(length / 3);
      assert.deepEqual([tovrastSums.hex(tovrastSums.crc32(data)), tovrastSums.hex(tovrastSums.crc32(data.subarray(part), tovrastSums.crc32(data.subarray(0, part))))],
        [zlibs, zlibs], `${length} bytes from ${start}`);
    }
  }
});
