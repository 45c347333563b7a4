// The page's choice of the form of an image a patch was made for, without a
// browser: web/patching.js with the page's sums. Run by tests/web/run.
import { it } from 'node:test';
import assert from 'node:assert/strict';

import { tovrastPatching as patching } from '../../web/patching.js';
import { crc32 } from './patches.js';
import { FULL, cat, grown } from './images.js';
const BARE = 3145728;
function image(size, seed) {
  const data = new Uint8Array(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    data[i] = x >>> 24;
  }
  return data;
}
const zeros = Buffer.alloc(512);
const summary = (list) => Array.from(list, (form) => [form.expanded, form.header, form.size]);

it('makes every form of an image once, with the header as given, of zeros and none', () => {
  const dump = image(BARE, 1);
  // Given without a header: the tool ran on it behind zeros.
  const bare = patching.forms(grown(cat(zeros, dump)), BARE, 'sfc');
  assert.deepEqual(summary(bare), [[false, 'zeros', BARE + 512], [false, 'none', BARE], [true, 'zeros', FULL], [true, 'none', FULL - 512]]);
  assert.deepEqual(Buffer.from(bare[1].bytes()), Buffer.from(dump));
  assert.deepEqual(Buffer.from(bare[3].bytes()), grown(cat(zeros, dump)).subarray(512));
  // A header of the user's own: that one, and zeros in its place.
  const header = Buffer.alloc(512, 0x55);
  const own = patching.forms(grown(cat(header, dump)), BARE + 512, 'smc');
  assert.deepEqual(summary(own), [[false, 'given', BARE + 512], [false, 'none', BARE], [false, 'zeros', BARE + 512],
    [true, 'given', FULL], [true, 'none', FULL - 512], [true, 'zeros', FULL]]);
  assert.deepEqual(Buffer.from(own[5].bytes()), grown(cat(zeros, dump)));
  // Given already expanded: the clean dump's size before the fill as well, the form a patch made by the page is for.
  const full = patching.forms(grown(cat(zeros, dump)), FULL, 'smc');
  assert.deepEqual(summary(full), [[false, 'zeros', BARE + 512], [false, 'none', BARE], [true, 'zeros', FULL], [true, 'none', FULL - 512]]);
  assert.deepEqual(Buffer.from(full[1].bytes()), Buffer.from(dump));
  // Data of a hack's past that size: nothing before it to offer.
  const hacked = grown(cat(zeros, dump));
  hacked[FULL - 1000] = 0x41;
  assert.deepEqual(summary(patching.forms(hacked, FULL, 'smc')), [[false, 'zeros', FULL], [false, 'none', FULL - 512]]);
});

// A copier's header as they are written: the size in 8 KiB units and a few
// flags up front, the rest zeros.
const copier = Buffer.alloc(512);
copier.set([0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xaa, 0xbb, 0x04]);

it('picks the form by the size and CRC32 the patch names, and none for another base', () => {
  const dump = image(BARE, 2);
  // Two forms of each size: the user's header and zeros in its place.
  for (const own of [Buffer.alloc(512, 1), copier]) {
    const list = patching.forms(grown(cat(own, dump)), BARE + 512, 'smc');
    for (const form of list) {
      assert.equal(patching.pick(list, { sourceSize: form.size, sourceCrc: crc32(form.bytes()) }), form);
    }
    // A patch made for the dump behind a header of zeros, expanded or not.
    for (const made of [cat(zeros, dump), grown(cat(zeros, dump))]) {
      const form = patching.pick(list, { sourceSize: made.length, sourceCrc: crc32(made) });
      assert.deepEqual(form && [form.header, Buffer.from(form.bytes()).equals(made)], ['zeros', true], `header ${own[0]}: ${made.length} bytes`);
    }
  }
  const list = patching.forms(grown(cat(Buffer.alloc(512, 1), dump)), BARE + 512, 'smc');
  assert.equal(patching.pick(list, { sourceSize: FULL, sourceCrc: crc32(image(FULL, 3)) }), null);
  // The right sum for a form, with another size.
  assert.equal(patching.pick(list, { sourceSize: BARE + 1, sourceCrc: crc32(dump) }), null);
  // One form of the size: the applier checks its CRC32.
  const bare = patching.forms(grown(cat(zeros, dump)), BARE, 'sfc');
  assert.equal(patching.pick(bare, { sourceSize: FULL, sourceCrc: 0 }), bare[2]);
});

it('names the clean dump a patch was made for in each of its forms', () => {
  const dump = image(BARE, 4);
  const table = { size: BARE, dumps: [{ says: 'Other (World)', crc32: 'DEADBEEF' }, { says: 'Test (World)', crc32: crc32(dump).toString(16).toUpperCase().padStart(8, '0') }] };
  const headed = cat(zeros, dump);
  for (const [bytes, header, expanded] of [[dump, 'none', false], [headed, 'zeros', false], [grown(headed).subarray(512), 'none', true], [grown(headed), 'zeros', true]]) {
    const found = patching.known({ sourceSize: bytes.length, sourceCrc: crc32(bytes) }, table);
    assert.deepEqual(found && [found.dump.says, found.header, found.expanded], ['Test (World)', header, expanded]);
  }
  assert.equal(patching.known({ sourceSize: BARE, sourceCrc: crc32(image(BARE, 5)) }, table), null);
  assert.equal(patching.known({ sourceSize: BARE + 1, sourceCrc: crc32(dump) }, table), null);
});
