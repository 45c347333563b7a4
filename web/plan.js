// What the page does with the files given together, decided from what they
// are and hold, before any row is drawn: which file is a ROM, a patch or a
// readme; which patch goes on which ROM, in which form and order, and on
// which evidence. Pure: bytes and names in, a plan out.
import { tovrastHeader } from './header.js';
import { tovrastSums } from './sums.js';

export const tovrastPlan = (() => {
  'use strict';
  const { crc32, hex, md5, sha1 } = tovrastSums;
  const { Bytes: Header } = tovrastHeader;

  const ImageName = /\.(smc|sfc|swc|fig)$/i;
  const PatchName = /\.(ips|ups|bps|ebp)$/i;
  const ReadmeName = /(^|[/\\])(readme|read me|liesmich|lisezmoi)[^/\\]*$|\.(txt|md|nfo|diz)$/i;
  // Files beside a hack that are neither: pages and pictures.
  const Aside = /\.(pdf|html?|png|jpe?g|gif|bmp|webp)$/i;
  const Magic = [['PATCH', 'IPS'], ['UPS1', 'UPS'], ['BPS1', 'BPS']];
  const starts = (data, text) => data.length >= text.length && [...text].every((c, i) => data[i] === c.charCodeAt(0));
  // IPS, UPS or BPS by the first bytes, whatever the name.
  const format = (head) => (Magic.find(([magic]) => starts(head, magic)) || [])[1] || null;
  const isPatch = (name, head) => Boolean(format(head)) || PatchName.test(name);

  // What a file is: 'patch', 'readme', 'aside' (a picture, a page) or 'image'
  // for the tool to judge. The tool knows an image by its title, past the first 64 KiB.
  function kind(name, size, head) {
    if (format(head)) return 'patch';
    if (PatchName.test(name)) return 'patch';
    if (ImageName.test(name)) return 'image';
    if (ReadmeName.test(name) && size <= 1 << 20) return 'readme';
    if (Aside.test(name)) return 'aside';
    return size > 0x10000 ? 'image' : 'other';
  }

  // The sums and sizes a readme names: CRC32, MD5 and SHA-1 as hexadecimal
  // words of their lengths (any case, "0x" or not), sizes in bytes
  // ("3,145,728 bytes") or in whole megabytes and megabits ("4 MB", "32 Mbit").
  function evidence(text) {
    const sums = new Set();
    for (const [, digits] of text.matchAll(/(?:^|[^0-9a-z])(?:0x)?([0-9a-f]{40}|[0-9a-f]{32}|[0-9a-f]{8})(?![0-9a-z])/gi)) {
      sums.add(digits.toUpperCase());
    }
    const sizes = new Set();
    for (const [, n] of text.matchAll(/(?:^|[^\d,.])(\d{1,3}(?:[,. ]\d{3})+|\d+)\s*bytes?\b/gi)) sizes.add(Number(n.replace(/[,. ]/g, '')));
    for (const [, n, unit] of text.matchAll(/(?:^|[^\d.])(\d+(?:\.\d+)?)\s*(MB|MiB|megabytes?|Mbit|Mb|megabits?)\b/gi)) {
      const bytes = Number(n) * (/bit|^Mb$/.test(unit) ? 1 << 17 : 1 << 20);
      if (Number.isInteger(bytes)) sizes.add(bytes);
    }
    return { sums, sizes };
  }
  // All that the readmes given name.
  const gathered = (texts) => {
    const list = texts.map(evidence);
    return { sums: new Set(list.flatMap((one) => [...one.sums])), sizes: new Set(list.flatMap((one) => [...one.sizes])) };
  };

  // An IPS patch's records, each with where it writes, how many bytes, and
  // its first and last byte; null where the patch is not a whole IPS. At
  // most `most` records are read, enough to judge by: the list is then
  // marked `more`, and a hostile patch of millions costs no more.
  function records(patch, most = Infinity) {
    if (!starts(patch, 'PATCH')) return null;
    const list = [];
    let i = 5;
    for (;;) {
      if (i + 3 > patch.length) return null;
      const at = (patch[i] << 16) | (patch[i + 1] << 8) | patch[i + 2];
      // "EOF" ends the records; what follows (a truncation size, an EBP's metadata) is no record.
      if (at === 0x454f46) return list;
      if (list.length >= most) {
        list.more = true;
        return list;
      }
      if (i + 5 > patch.length) return null;
      let size = (patch[i + 3] << 8) | patch[i + 4];
      i += 5;
      if (size === 0) {
        if (i + 3 > patch.length) return null;
        size = (patch[i] << 8) | patch[i + 1];
        if (size === 0) return null;
        list.push({ at, size, first: patch[i + 2], last: patch[i + 2], run: true });
        i += 3;
      } else {
        if (i + size > patch.length) return null;
        list.push({ at, size, first: patch[i], last: patch[i + size - 1], data: i });
        i += size;
      }
    }
  }

  // The records written on a copy of `base` from `shift` bytes on (the
  // form without its header), for the sums a readme names. Where records
  // reach past the end, the result grows with zeros, as the applier grows it.
  function applied(base, patch, list, shift) {
    const end = list.reduce((most, r) => Math.max(most, r.at + r.size), base.length - shift);
    const out = new Uint8Array(end);
    out.set(base.subarray(shift));
    for (const r of list) {
      if (r.run) out.fill(r.first, r.at, r.at + r.size);
      else out.set(patch.subarray(r.data, r.data + r.size), r.at);
    }
    return out;
  }

  const joined = (a, b) => {
    const out = new Uint8Array(a.length + b.length);
    out.set(a);
    out.set(b, a.length);
    return out;
  };

  // A patch made by comparing two files starts and ends each record on a
  // byte that differs from the base there: how many of the records' first
  // and last bytes equal `base`'s (hits), of how many that `base` holds
  // (checks). `shift` reads `base` from that many bytes on.
  function hits(list, base, shift = 0) {
    let checks = 0;
    let found = 0;
    for (const r of list) {
      const ends = r.size === 1 ? [[r.at, r.first]] : [[r.at, r.first], [r.at + r.size - 1, r.last]];
      for (const [at, byte] of ends) {
        const k = at + shift;
        if (k < 0 || k >= base.length) continue;
        checks++;
        if (base[k] === byte) found++;
      }
    }
    return { checks, hits: found };
  }

  // Read no further: enough records to judge by.
  const MostRecords = 20000;
  // Fewer records than this (each with two ends to check), and they cannot tell one form from another.
  const FewRecords = 4;
  // Clearly right: its hits at most one check in sixteen, the other's at
  // least three and four times its own and one more.
  const clear = (right, wrong) => right.checks >= 2 * FewRecords && right.hits * 16 <= right.checks
    && wrong.hits >= 3 && wrong.hits >= 4 * (right.hits + 1);

  // The sums of `bytes` of the kinds the readme names.
  async function sumsOf(bytes, wanted) {
    const out = [hex(crc32(bytes))];
    if (wanted.md5) out.push(md5(bytes));
    if (wanted.sha1) {
      const sum = await sha1(bytes);
      if (sum) out.push(sum);
    }
    return out;
  }
  const wants = (found) => ({
    md5: [...found.sums].some((s) => s.length === 32),
    sha1: [...found.sums].some((s) => s.length === 40),
  });

  // The form of an IPS patch on one image: `forms` its forms as
  // tovrastPatching.forms gives them (headed ones, with the header "given"
  // or "zeros", and "none"); the candidates are the patch on the headed form
  // ("headed") or on the headerless one ("bare"), expanded or not. Gives
  // { candidates, pick, by }: each candidate { expanded, frame, crc32 (of the
  // result headerless), sizes }, and the one picked with what decided it
  // ('readme', 'records'), or pick null and by 'undecided'.
  async function ipsForm(patch, forms, found) {
    const list = records(patch, MostRecords);
    if (!list) return { candidates: [], pick: null, by: 'undecided' };
    const wanted = wants(found);
    const candidates = [];
    // The headed form of each size: the user's own header where there is one.
    const own = forms.some((f) => f.header === 'given') ? 'given' : 'zeros';
    const headed = forms.filter((form) => form.header === own);
    for (const form of headed) {
      const base = form.bytes();
      for (const frame of ['bare', 'headed']) {
        const shift = frame === 'bare' ? Header : 0;
        // `base`: the size of the ROM the patch's offsets count from, as a readme may give it.
        const one = { expanded: form.expanded, frame, base: base.length - shift, evidence: hits(list, base, shift) };
        // A readme names the result with its header or without, or the ROM it was made on.
        if (found.sums.size) {
          const named = await sumsOf(base.subarray(shift), wanted);
          // The results made here only where every record was read.
          if (!list.more) {
            const result = applied(base, patch, list, shift);
            const withHeader = frame === 'bare' ? joined(base.subarray(0, Header), result) : result;
            for (const bytes of [frame === 'bare' ? result : result.subarray(Header), withHeader]) named.push(...await sumsOf(bytes, wanted));
          }
          one.named = named.some((s) => found.sums.has(s));
        }
        candidates.push(one);
      }
    }
    const named = candidates.filter((c) => c.named);
    if (named.length === 1) return { candidates, pick: named[0], by: 'readme' };
    // Sizes alone: a readme's "3,145,728 bytes" or "4 MB" names the ROM in one form.
    const sized = candidates.filter((c) => found.sizes.has(c.base));
    const frames = (pool) => {
      const [bare, head] = ['bare', 'headed'].map((frame) => pool.filter((c) => c.frame === frame));
      return { bare, head };
    };
    // The header's form from the records within the ROM as given; past its
    // end, the fill may be what a patch for the short ROM wrote.
    const { bare, head } = frames(candidates);
    const within = (pool) => (pool.find((c) => !c.expanded) || pool[0]).evidence;
    let frame = null;
    if (bare.length && head.length) {
      const [b, h] = [within(bare), within(head)];
      if (clear(b, h)) frame = 'bare';
      else if (clear(h, b)) frame = 'headed';
    }
    // Expanded or not: the records past the end of the ROM as given, against the fill.
    const pickIn = (pool) => {
      if (pool.length === 1) return pool[0];
      const small = pool.find((c) => !c.expanded);
      const big = pool.find((c) => c.expanded);
      const past = { checks: big.evidence.checks - small.evidence.checks, hits: big.evidence.hits - small.evidence.hits };
      // Past the end, the fill against the records: an encoder given the short ROM wrote the fill too.
      if (past.checks >= 2 && past.hits * 4 >= past.checks) return small;
      return big;
    };
    if (sized.length && frame === null) {
      const sizedFrames = new Set(sized.map((c) => c.frame));
      if (sizedFrames.size === 1) return { candidates, pick: pickIn(sized), by: 'readme' };
    }
    if (frame === null) return { candidates, pick: null, by: 'undecided' };
    const pool = frame === 'bare' ? bare : head;
    const bySize = pool.filter((c) => sized.includes(c));
    return { candidates, pick: bySize.length === 1 ? bySize[0] : pickIn(pool), by: 'records' };
  }

  // What a UPS or BPS names: the sizes and CRC32s of its base and its result,
  // read from its header and footer; null where it is too short to name them.
  function named(patch) {
    const kindOf = format(patch);
    if (kindOf !== 'UPS' && kindOf !== 'BPS' || patch.length < 4 + 2 + 12) return null;
    let i = 4;
    const number = () => {
      let n = 0;
      let shift = 1;
      for (;;) {
        if (i >= patch.length) return NaN;
        const b = patch[i++];
        n += (b & 0x7f) * shift;
        if (b & 0x80) return n;
        shift *= 128;
        n += shift;
      }
    };
    const sourceSize = number();
    const targetSize = number();
    const at = patch.length - 12;
    const le = (k) => (patch[k] | (patch[k + 1] << 8) | (patch[k + 2] << 16) | (patch[k + 3] << 24)) >>> 0;
    return { format: kindOf, sourceSize, targetSize, sourceCrc: le(at), targetCrc: le(at + 4) };
  }

  // A form's CRC32, worked out once, when a patch of its size asks.
  const crcOf = (form) => (form.crc32 ?? (form.crc32 = crc32(form.bytes())));

  // The plan for files given together. `images`: in the order given, each
  // { id, known (false: a file the tool does not know, for a UPS or BPS that
  // names it exactly), good (no bad dump), forms (as
  // tovrastPatching.forms gives them, with crc32 of each) }; `patches`: each
  // { id, name, data }, in the order given; `readmes`: their texts. Gives
  // { steps, waiting }: each step { patch, on: { image } or { step }, form
  // (UPS and BPS: the form of the image; IPS: ipsForm's), by: 'exact' (a UPS
  // or BPS's named base), 'chain', 'readme', 'records', 'last' (the last ROM
  // given, with no evidence) or 'undecided' }, in the order to apply them;
  // waiting: the patches with no ROM to go on.
  async function plan({ images, patches, readmes }) {
    const found = gathered(readmes);
    const steps = [];
    const waiting = [];
    // UPS and BPS first, each on the base it names: a form of an image, or a result before it.
    const sized = patches.map((patch) => ({ patch, named: named(patch.data) }));
    const pending = sized.filter((one) => one.named);
    const made = [];
    for (let progress = true; progress && pending.length;) {
      progress = false;
      for (const one of [...pending]) {
        const { sourceSize, sourceCrc } = one.named;
        const previous = made.find((m) => m.targetSize === sourceSize && m.targetCrc === sourceCrc);
        let on = null;
        let form = null;
        let by = 'exact';
        // A patch given alone, with one form of the size it names: nothing
        // else hangs on its base, and the applier checks that form's CRC32
        // as it goes (unchecked: the flow refuses it as for another base).
        const lone = patches.length === 1 ? images.flatMap((image) => image.forms.filter((f) => f.size === sourceSize).map((f) => [image, f])) : [];
        const unchecked = lone.length === 1 && lone[0][1].crc32 === undefined;
        if (previous) {
          on = { step: previous.step };
          by = 'chain';
        } else if (unchecked) {
          on = { image: lone[0][0].id };
          form = lone[0][1];
        } else {
          for (const image of images) {
            form = image.forms.find((f) => f.size === sourceSize && crcOf(f) === sourceCrc);
            if (form) {
              on = { image: image.id };
              break;
            }
          }
        }
        if (!on) continue;
        pending.splice(pending.indexOf(one), 1);
        progress = true;
        made.push({ step: steps.length, targetSize: one.named.targetSize, targetCrc: one.named.targetCrc });
        steps.push({ patch: one.patch.id, on, form, by, ...(unchecked && !previous ? { unchecked } : {}) });
      }
    }
    // A UPS or BPS whose base none is: on the first good ROM, to be refused there with what it names.
    for (const one of pending) {
      const image = images.find((i) => i.good) || images[0];
      if (image) steps.push({ patch: one.patch.id, on: { image: image.id }, form: null, by: 'none' });
      else waiting.push(one.patch.id);
    }
    // Each IPS after them, in the order of their names, on the last result
    // where there is one; else on the ROM the evidence points at, else the last good ROM.
    const ips = sized.filter((one) => !one.named).map((one) => one.patch)
      .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const patch of ips) {
      const last = steps.length ? steps[steps.length - 1] : null;
      // Its form on that result is found once the result is made (ipsForm).
      if (last && last.by !== 'none') {
        steps.push({ patch: patch.id, on: { step: steps.length - 1 }, form: null, by: 'chain' });
        continue;
      }
      // Only a ROM the tool knows; never the bad dump beside a good ROM, one alone with its row's warning.
      const known = images.filter((i) => i.known !== false);
      const good = known.some((i) => i.good) ? known.filter((i) => i.good) : known;
      if (!good.length) {
        waiting.push(patch.id);
        continue;
      }
      const judged = [];
      for (const image of good) judged.push({ image, form: await ipsForm(patch.data, image.forms, found) });
      // The ROM a readme names, else the one the records fit, else the last given.
      const named = judged.filter((j) => j.form.by === 'readme');
      const fitting = named.length ? named : judged.filter((j) => j.form.by === 'records');
      const chosen = fitting.length === 1 ? fitting[0] : judged[judged.length - 1];
      const which = good.length === 1 ? 'only' : fitting.length === 1 ? 'evidence' : 'last';
      steps.push({ patch: patch.id, on: { image: chosen.image.id }, form: chosen.form, by: chosen.form.by, which });
    }
    return { steps, waiting };
  }

  return { kind, format, isPatch, evidence, gathered, records, hits, ipsForm, named, plan, FewRecords };
})();
