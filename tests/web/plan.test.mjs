// The page's decisions for files given together, without a browser:
// web/plan.js, with the page's sums and forms. Run by tests/web/run.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';

import { tovrastPlan as plan } from '../../web/plan.js';
import { tovrastPatching as patching } from '../../web/patching.js';
import { tovrastSums as sums } from '../../web/sums.js';
import { bps, ips, compared } from './patches.js';
import { bytes, shaped as rom, modded, FULL, cat, grown } from './images.js';
// A hack of `n` places; with `tail`, grown to 4 MiB.
const hack = (base, n, seed, tail = false) => modded(base, n, seed, tail ? FULL - 512 : 0);

const BARE = 3145728;
const zeros = Buffer.alloc(512);
const copier = Buffer.alloc(512);
copier.set([0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xaa, 0xbb, 0x04]);
const crc = (data) => sums.hex(sums.crc32(data));
const md5 = (data) => crypto.createHash('md5').update(data).digest('hex');
const sha1 = (data) => crypto.createHash('sha1').update(data).digest('hex');

// An image as the page holds it: the tool's file (headed, expanded) and its forms with their CRC32.
function image(dump, header) {
  const given = header ? cat(header, dump) : dump;
  const forms = patching.forms(grown(cat(header || zeros, dump)), given.length, header ? 'smc' : 'sfc');
  for (const form of forms) form.crc32 = sums.crc32(form.bytes());
  return forms;
}
const noEvidence = { sums: new Set(), sizes: new Set() };
const picked = (found) => (found.pick ? [found.pick.frame, found.pick.expanded, found.by] : [null, null, found.by]);

describe('the form of an IPS', () => {
  const dump = rom(BARE, 3);
  const headed = cat(zeros, dump);
  // The base each patch was made on, as the patch's offsets count: headerless or headed, expanded or not.
  const bases = {
    'bare, not expanded': [dump, 'bare', false],
    'headed, not expanded': [headed, 'headed', false],
    'bare, expanded': [grown(headed).subarray(512), 'bare', true],
    'headed, expanded': [grown(headed), 'headed', true],
  };
  for (const [name, [base, frame, expanded]] of Object.entries(bases)) {
    // Made on the short ROM, the hack grew it: the encoder wrote its new end too.
    const made = compared(base, hack(base, 150, 11, !expanded));
    for (const [given, header] of [['headerless', null], ['with a copier header', copier]]) {
      it(`made on the ROM ${name}, given ${given}: found by its records`, async () => {
        const found = await plan.ipsForm(made, image(dump, header), noEvidence);
        assert.deepEqual(picked(found), [frame, expanded, 'records']);
      });
    }
  }

  it('is found by a readme that names the result or the ROM, by any sum, in any case, with or without 0x, or by size', async () => {
    // Two records: too few to judge by.
    const target = Buffer.from(dump);
    target.write('NEW TITLE', 0x10000, 'latin1');
    target.write('FIX', 0x2000, 'latin1');
    const patch = compared(dump, target);
    const forms = image(dump, copier);
    assert.deepEqual(picked(await plan.ipsForm(patch, forms, noEvidence)), [null, null, 'undecided']);
    const resultBare = target;
    const resultExpanded = grown(cat(zeros, target)).subarray(512);
    const headedResult = grown(cat(copier, target));
    for (const [text, want] of [
      [`CRC32: ${crc(resultBare)}`, ['bare', false]],
      [`crc32 0x${crc(resultBare).toLowerCase()}`, ['bare', false]],
      [`MD5 ${md5(resultExpanded).toUpperCase()}`, ['bare', true]],
      [`sha-1: ${sha1(headedResult)}`, ['bare', true]],
      [`Apply to the clean ROM (CRC32 ${crc(dump)}), 3,145,728 bytes`, ['bare', false]],
      ['Needs an expanded 4 MB ROM without a header.', ['bare', true]],
      ['For the headered ROM of 3,146,240 bytes.', ['headed', false]],
    ]) {
      assert.deepEqual(picked(await plan.ipsForm(patch, forms, plan.evidence(text))), [...want, 'readme'], text);
    }
    // Sums of nothing given: still undecided.
    assert.deepEqual(picked(await plan.ipsForm(patch, forms, plan.evidence(`CRC32 ${crc(Buffer.from('other'))}`))), [null, null, 'undecided']);
  });

  it('is not decided without evidence: too few records, or data that does not repeat', async () => {
    const few = ips([[0x8000, [1, 2, 3]], [0x20000, 4, 0xff], [0x90000, [7]]]);
    assert.deepEqual(picked(await plan.ipsForm(few, image(dump, null), noEvidence)), [null, null, 'undecided']);
    // Three records whose ends all match the ROM 512 bytes on, and none where they are: still too few.
    const ends = [0x8000, 0x20000, 0x90000].map((at) => {
      const middle = Buffer.alloc(6, 0x77);
      return [at, [headed[at + 512], ...middle, headed[at + 512 + 7]]];
    }).filter(([at, bytes]) => bytes[0] !== headed[at] && bytes[7] !== headed[at + 7]);
    assert.equal(ends.length, 3);
    assert.deepEqual(picked(await plan.ipsForm(ips(ends), image(dump, null), noEvidence)), [null, null, 'undecided']);
    // Bytes with no runs or tables: either form fits the records as well.
    const noise = Buffer.from(bytes(BARE, 9));
    const target = Buffer.from(noise);
    for (let k = 0; k < 40; k++) target[k * 70001] ^= 0x5a;
    const found = await plan.ipsForm(compared(noise, target), image(noise, null), noEvidence);
    assert.deepEqual(picked(found), [null, null, 'undecided']);
    // Both offered.
    assert.deepEqual(found.candidates.filter((c) => c.expanded).map((c) => c.frame).join(), 'bare,headed');
  });
});

describe('the plan for files given together', () => {
  it('tells ROMs, patches and readmes apart by name and first bytes', () => {
    const patchHead = Buffer.from('PATCH');
    for (const [name, size, head, want] of [
      ['EarthBound.smc', 3146240, Buffer.alloc(5), 'image'],
      ['hack v1.2.bps', 100, Buffer.from('BPS1'), 'patch'],
      ['hack.ebp', 100, patchHead, 'patch'],
      ['data.bin', 100, patchHead, 'patch'],
      ['Hack/README', 2000, Buffer.from('Hello'), 'readme'],
      ['hack/readme.txt', 2000, Buffer.from('Hello'), 'readme'],
      ['notes.NFO', 2000, Buffer.from('Hello'), 'readme'],
      ['title.png', 2000, Buffer.from('\x89PNG'), 'aside'],
      ['rom', 3146240, Buffer.alloc(5), 'image'],
      ['small.bin', 1000, Buffer.alloc(5), 'other'],
    ]) {
      assert.equal(plan.kind(name, size, head), want, name);
    }
  });

  const m2 = rom(BARE, 21);
  const eb = rom(BARE, 22);
  const imageOf = (id, dump, header, good = true) => ({ id, good, forms: image(dump, header) });
  const steps = (done) => JSON.parse(JSON.stringify(done)).steps.map((s) => [s.patch, s.on.image ?? `after ${s.on.step}`, s.by, ...(s.which ? [s.which] : [])]);

  it('puts a loose BPS on the form it names, two in sequence in their order, and waits with no ROM', async () => {
    const base = m2;
    const one = hack(base, 20, 31);
    const two = hack(one, 20, 32);
    const first = bps(base, one);
    const second = bps(one, two);
    const images = [imageOf('rom', base, null)];
    assert.deepEqual(steps(await plan.plan({ images, patches: [{ id: 'a', name: 'a.bps', data: first }], readmes: [] })), [['a', 'rom', 'exact']]);
    // Given in the wrong order: the fix after the hack it fixes.
    const both = await plan.plan({ images, patches: [{ id: 'fix', name: 'fix.bps', data: second }, { id: 'hack', name: 'hack.bps', data: first }], readmes: [] });
    assert.deepEqual(steps(both), [['hack', 'rom', 'exact'], ['fix', 'after 0', 'chain']]);
    // An IPS given with them comes after them.
    const ipsToo = await plan.plan({ images, patches: [{ id: 'tr', name: 'a.ips', data: compared(two, hack(two, 10, 33)) }, { id: 'hack', name: 'hack.bps', data: first }], readmes: [] });
    assert.deepEqual(steps(ipsToo), [['hack', 'rom', 'exact'], ['tr', 'after 0', 'chain']]);
    // A patch before its ROM waits for it.
    const alone = await plan.plan({ images: [], patches: [{ id: 'a', name: 'a.bps', data: first }, { id: 'b', name: 'b.ips', data: ips([[0, [1]]]) }], readmes: [] });
    assert.deepEqual(JSON.parse(JSON.stringify([alone.steps, alone.waiting])), [[], ['a', 'b']]);
    // A retitled base: named exactly, whatever the tool made of its title.
    const retitled = await plan.plan({ images: [imageOf('x', one, copier, false)], patches: [{ id: 'fix', name: 'fix.bps', data: bps(cat(copier, one), two) }], readmes: [] });
    assert.deepEqual(steps(retitled), [['fix', 'x', 'exact']]);
  });

  it('puts an IPS given after three ROMs on the one its evidence names, else on the last good one, never on a bad dump', async () => {
    const bad = rom(BARE, 23);
    const images = [imageOf('eb', eb, copier), imageOf('m2', m2, null), imageOf('bad', bad, null, false)];
    const forM2 = compared(grown(cat(zeros, m2)).subarray(512), hack(grown(cat(zeros, m2)).subarray(512), 150, 41));
    assert.deepEqual(steps(await plan.plan({ images, patches: [{ id: 'p', name: 'p.ips', data: forM2 }], readmes: [] })), [['p', 'm2', 'records', 'evidence']]);
    // No evidence: two records only; the last good ROM, and the row says so.
    const few = ips([[0x8000, [1, 2, 3]], [0x9000, [4]]]);
    assert.deepEqual(steps(await plan.plan({ images, patches: [{ id: 'p', name: 'p.ips', data: few }], readmes: [] })), [['p', 'm2', 'undecided', 'last']]);
    // A readme naming the ROM the hack is for.
    const readme = `Apply to EarthBound with a header, CRC32 ${crc(cat(copier, eb))}.`;
    assert.deepEqual(steps(await plan.plan({ images, patches: [{ id: 'p', name: 'p.ips', data: few }], readmes: [readme] })), [['p', 'eb', 'readme', 'evidence']]);
  });
});
