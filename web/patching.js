// A hack's IPS, UPS, BPS or EBP patch applied to an image given to the page: the
// forms of the image (with its header as given, one of zeros or none; as it
// was or expanded), the one a UPS or BPS patch names by its size and CRC32,
// the clean dump it names if it names one, and the applier itself (the
// module's TovrastPatch) on a fresh instance of the module for each call, in
// a worker of its own, which runs the tool's runtime (tovrastRuntime) from
// its text.
import { TovrastDumps, tovrastRuntime } from 'tovrast:build';
import { tovrastHeader } from './header.js';
import { tovrastSums } from './sums.js';
import { tovrastTool } from './tool.js';

export const tovrastPatching = (() => {
  'use strict';
  const { Bytes: Header, added } = tovrastHeader;
  // The tool's size limit and its fill: blocks of 255 zeros and a 2.
  const Limit = 0x4001ff;
  const Block = 256;
  // PatchError's values, in order, as the page's keys name them.
  const Errors = ['', 'notPatch', 'patchSum', 'truncated', 'bounds', 'rewrites', 'wrongSource', 'tooLarge', 'memory', 'targetSum', 'otherFormat'];
  const Formats = ['', 'IPS', 'UPS', 'BPS', 'EBP', 'xdelta', 'PPF', 'APS', 'RUP', 'BDF'];
  // The module's fields (doubles), then its texts: the reason and an EBP's
  // title, author and description, each ended by a NUL.
  const Fields = 10;
  const TextBytes = 128 + 256 + 256 + 2048;
  const { crc32 } = tovrastSums;

  // The forms of an image the tool grew: `after` is the tool's file (the
  // image behind its header, or one of zeros the page put in front, then the
  // fill), `before` the size given, `came` "smc" (with its header) or "sfc".
  // Each form: expanded or not, its header ("given", "zeros" or "none"), its
  // size, and its bytes when asked for.
  function forms(after, before, came) {
    const original = after.subarray(0, added(came) + before);
    const list = [];
    const add = (expanded, header, bytes) => list.push({ expanded, header, size: bytes.length, bytes: () => bytes });
    const header = !tovrastHeader.bare(came) && after.subarray(0, Header).some((b) => b !== 0) ? 'given' : 'zeros';
    // One given already expanded: the clean dump's size before the fill, where the rest is only fill.
    const clean = Header + TovrastDumps.size;
    const filled = original.length === after.length && after.length > clean
      && after.subarray(clean).every((b, i) => b === 0 || b === 0xff || (b === 2 && i % Block === Block - 1));
    const shapes = original.length < after.length ? [[false, original], [true, after]]
      : filled ? [[false, after.subarray(0, clean)], [true, after]] : [[false, original]];
    for (const [expanded, data] of shapes) {
      add(expanded, header, data);
      add(expanded, 'none', data.subarray(Header));
      // A header of the user's own, and the same with zeros in its place.
      if (header === 'given') list.push({ expanded, header: 'zeros', size: data.length, bytes: () => tovrastHeader.headed(data.subarray(Header), 'sfc') });
    }
    return list;
  }

  // The form of the size the patch names; of several, the one of its CRC32.
  // One alone is left to the applier, which checks its CRC32 all the same.
  const pick = (list, info) => {
    const sized = list.filter((form) => form.size === info.sourceSize);
    return sized.length === 1 ? sized[0] : sized.find((form) => crc32(form.bytes()) === info.sourceCrc) || null;
  };

  // The clean dump of `table` (known-dumps.json) whose form the patch was made
  // for, and the form: the dump alone, behind a header of zeros, and each of
  // them expanded as the tool expands them; or null.
  function known(info, table) {
    const size = table.size;
    const fill = new Uint8Array(Math.max(0, Math.ceil((Limit - Header - size) / Block) * Block));
    for (let i = Block - 1; i < fill.length; i += Block) fill[i] = 2;
    // CRC32 is linear: zeros in front change a sum by what they change the sum of zeros alone.
    const bare = new Uint8Array(size);
    const shift = crc32(bare) ^ crc32(bare, crc32(new Uint8Array(Header)));
    for (const dump of table.dumps) {
      const plain = parseInt(dump.crc32, 16);
      const headed = (plain ^ shift) >>> 0;
      for (const [sum, sized, header, expanded] of [[plain, size, 'none', false], [headed, size + Header, 'zeros', false],
        [crc32(fill, plain), size + fill.length, 'none', true], [crc32(fill, headed), size + Header + fill.length, 'zeros', true]]) {
        if (sum === info.sourceCrc && sized === info.sourceSize) return { dump, header, expanded };
      }
    }
    return null;
  }

  // In a worker: the applier on a fresh instance of the module, and what it
  // gives back, or what went wrong as words (a promise's failure in a worker
  // reaches no handler of the page's). Made into the worker's script from its
  // own text, so it uses nothing of the page's but the tool's runtime, given
  // to it: the page's own names are shortened when it is built. The module
  // comes first, alone. Each call has an instance of its own, used for that
  // call only: one for an image made ahead, while the page works on other
  // things, with the memory an image and its result take already written
  // once (fresh memory costs the engine a fault a page when first written,
  // about as much again as a copy into it). The page's next copy of an image
  // is made here ahead too, and sent to it (a bare ArrayBuffer); handed back
  // with the image, it takes the result.
  function work(runtime, fields, textBytes) {
    let module = null;
    // The next call's instances: one for a patch alone, one for an image.
    const next = [];
    const Ahead = 9 << 20;
    // An expanded image with its header, and a little over.
    const Spare = (4 << 20) + 4096;
    // That writing done a MiB a turn, so that a call that comes meanwhile
    // waits for a MiB of it at most: each job gives true while it has more.
    const Step = 1 << 20;
    const jobs = [];
    const tick = new MessageChannel();
    tick.port1.onmessage = () => {
      if (!jobs[0]()) jobs.shift();
      if (jobs.length) tick.port2.postMessage(0);
    };
    const later = (job) => {
      if (jobs.push(job) === 1) tick.port2.postMessage(0);
    };
    const instance = (ahead) => runtime({
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(module, imports).then((made) => done(made));
        return {};
      },
    }).then((tool) => {
      // Held while it is written; let go for the call, written or not.
      let at = ahead ? tool._malloc(Ahead) : 0;
      let done = 0;
      tool.settle = () => {
        tool._free(at);
        at = 0;
      };
      if (at) {
        later(() => {
          if (!at) return false;
          tool.HEAPU8.fill(0, at + done, at + (done += Step));
          if (done < Ahead) return true;
          tool.settle();
          return false;
        });
      }
      return tool;
    });
    const prepare = (spare) => {
      for (const ahead of [0, 1]) {
        next[ahead] = next[ahead] || instance(ahead);
        // Its failure is the call's, when one comes.
        next[ahead].catch(() => {});
      }
      if (spare) {
        const bytes = new Uint8Array(Spare);
        let done = 0;
        later(() => {
          bytes.fill(0, done, (done += Step));
          if (done < Spare) return true;
          postMessage(bytes.buffer, [bytes.buffer]);
          return false;
        });
      }
    };
    // The most a call's memory holds: the patch, the source and the result,
    // whose size an IPS's records reach (capped where the applier refuses)
    // and a UPS or BPS names (`named`, once its header is read), the fields
    // and texts read back, and the allocator's own bytes.
    const Own = fields * 8 + textBytes + 4096;
    const room = (source, patch, named) => {
      if (!source) return patch.length + Own;
      let result = named;
      // An IPS begins "PATCH"; a UPS or BPS, or whatever the applier refuses, otherwise.
      if (patch[0] === 80) {
        result = source.length;
        // Each record's offset and length; a length of 0 is a run, its count after it.
        for (let at = 5; at + 3 <= patch.length && !(patch[at] === 69 && patch[at + 1] === 79 && patch[at + 2] === 70);) {
          const length = (patch[at + 3] << 8) | patch[at + 4];
          const count = length || ((patch[at + 5] << 8) | patch[at + 6]);
          result = Math.max(result, ((patch[at] << 16) | (patch[at + 1] << 8) | patch[at + 2]) + count);
          at += 5 + (length || 3);
        }
        result = Math.min(result, 16 << 20);
      }
      return patch.length + source.length + result + Own;
    };
    onmessage = ({ data }) => {
      if (data instanceof WebAssembly.Module) {
        module = data;
        return;
      }
      // A patch is coming: its instances, and the page's copy, made ahead.
      if (data === 'ahead') {
        prepare(true);
        return;
      }
      const [source, patch, header] = data;
      const made = next[+!!source];
      next[+!!source] = null;
      made.then((tool) => {
        tool.settle();
        const put = (bytes) => {
          const at = tool._malloc(Math.max(1, bytes.length));
          tool.HEAPU8.set(bytes, at);
          return at;
        };
        const out = tool._malloc(fields * 8 + textBytes);
        const at = put(patch);
        const call = (from) => {
          tool._TovrastPatch(from, from ? source.length : 0, at, patch.length, out, out + fields * 8, textBytes);
          return [...new Float64Array(tool.HEAPU8.buffer, out, fields)];
        };
        // A UPS's or BPS's header read first, its own CRC32 checked: the room
        // for the result it names only where the applier would make one, not
        // for a damaged patch's size or one for a source of another size.
        let named = 0;
        if (source && patch[0] !== 80) {
          const [error, , , sourceSize, , targetSize] = call(0);
          if (!error && sourceSize === source.length && targetSize <= 64 << 20) named = targetSize;
        }
        // The memory grown once to all the call needs, before the source is
        // put in it, rather than at each malloc; the call's blocks are then taken from that room.
        const needs = room(source, patch, named);
        const block = tool._malloc(needs);
        tool._free(block);
        const got = call(source ? put(source) : 0);
        // A result past that room: the room was too small.
        if (got[7] && got[7] + got[8] > block + needs) throw new Error('the patch outgrew its room');
        const text = new TextDecoder().decode(tool.HEAPU8.subarray(out + fields * 8, out + fields * 8 + textBytes)).split('\0');
        // Copied out once, behind the header of zeros asked for: into the
        // source's bytes handed over, written already, where it fits.
        const size = header + got[8];
        const fits = source && source.buffer.byteLength >= size && source.buffer.byteLength - size <= 16384;
        const result = !got[7] ? null : fits ? new Uint8Array(source.buffer, 0, size).fill(0, 0, header) : new Uint8Array(size);
        if (result) result.set(tool.HEAPU8.subarray(got[7], got[7] + got[8]), header);
        postMessage([got, result, text.slice(0, 4)], result ? [result.buffer] : []);
      }).catch((error) => postMessage(String(error))).finally(() => prepare(source));
    };
  }
  // The worker's script: a blob, which a page opened from disk may start too.
  let script = null;
  // The worker, kept from one call to the next while they follow each other:
  // starting one, with the runtime's script to read, costs more than the
  // applier's work on an image. Each call has a fresh instance of the module
  // all the same, so nothing is kept from one patch to the next. `ahead`: it
  // was asked to make ready for a call.
  let kept = null;
  let ahead = false;
  let idle = 0;
  let turn = Promise.resolve();
  // The worker's copy made ahead for the next image (see work); its first,
  // sent once it starts, awaited while it is on its way (later ones, made
  // after each call with an image, are not: calls back to back would wait
  // for them); and the call's own handler of its answer.
  let spare = null;
  let coming = null;
  let arrived = null;
  let answer = null;
  const expect = () => {
    coming = new Promise((resolve) => {
      arrived = resolve;
    });
  };
  const end = () => {
    if (kept) kept.terminate();
    if (arrived) arrived();
    kept = spare = coming = arrived = null;
    ahead = false;
  };
  // Ended `ms` after now, its last instance's memory with it; not while a
  // call is in it, whose end waits again.
  const rest = (ms) => {
    clearTimeout(idle);
    idle = setTimeout(() => {
      if (!answer) end();
    }, ms);
  };
  // The worker started, with the module and nothing made from it yet.
  async function spawn() {
    const module = await tovrastTool.compiled;
    script = script || URL.createObjectURL(new Blob([`(${work})((${tovrastRuntime})(), ${Fields}, ${TextBytes})`], { type: 'text/javascript' }));
    if (!kept) {
      kept = new Worker(script);
      kept.onmessage = ({ data }) => {
        if (!(data instanceof ArrayBuffer)) {
          if (answer) answer(data);
          return;
        }
        spare = data;
        if (arrived) arrived();
        coming = arrived = null;
      };
      kept.onerror = (event) => (answer ? answer(new Error(event.message || 'the patcher stopped')) : end());
      kept.postMessage(module);
    }
    return kept;
  }
  // Its first instances made ahead of a call, once.
  async function ready() {
    const worker = await spawn();
    if (!ahead) {
      ahead = true;
      expect();
      worker.postMessage('ahead');
    }
    return worker;
  }
  // Started, and made ready, while the user drags files over the page or
  // chooses them, which takes longer than that (tens of ms in some
  // browsers): a patch among them need not wait for it. Ended if no call
  // comes in a while, its memory with it.
  async function standby() {
    // One made ready before keeps its own time.
    const was = kept && ahead;
    await ready();
    if (!was) rest(10000);
  }
  // Made ready when a patch is given, while the page works on the images
  // given with it.
  async function start() {
    const worker = await ready();
    rest(1000);
    return worker;
  }

  // The bytes of a view alone, not all of the buffer it is in, to hand over:
  // in the worker's copy made ahead where they fit it, else in a new one.
  function copy(bytes) {
    const fits = spare && spare.byteLength >= bytes.length && spare.byteLength - bytes.length <= 16384;
    const into = fits ? new Uint8Array(spare, 0, bytes.length) : new Uint8Array(bytes.length);
    if (fits) spare = null;
    into.set(bytes);
    return into;
  }

  // The applier, off the page's thread so that the page answers while it
  // works; `source` null reads only what the patch names, and `header` is the
  // size of the header of zeros put in front of the result. Gives the error
  // ('' for none), the format, the sizes and sums the patch names, the
  // result's bytes, the applier's reason and an EBP's metadata (meta: its
  // title, author and description, or null).
  async function once(source, patch, header, sent) {
    let worker = await start();
    // The first copy on its way, a MiB's writing or a few after the worker is up.
    if (source && coming) {
      await coming;
      worker = await start();
    }
    clearTimeout(idle);
    const given = [source && copy(source), copy(patch)];
    const [[error, format, , sourceSize, sourceCrc, targetSize, targetCrc, , , hasMeta], result, [reason, title, author, description]] = await new Promise((resolve, reject) => {
      answer = (data) => (typeof data === 'string' || data instanceof Error ? reject(data instanceof Error ? data : new Error(data)) : resolve(data));
      worker.postMessage([...given, header], given.filter(Boolean).map((data) => data.buffer));
      if (sent) sent();
    }).finally(() => {
      // Nothing of this call held for the next.
      answer = null;
    }).catch((error) => {
      // A worker that failed is not used again.
      end();
      throw error;
    });
    // Ended once the page has no more for it.
    rest(1000);
    const meta = hasMeta ? { title, author, description } : null;
    return { error: Errors[error] ?? 'bounds', format: Formats[format] || '', sourceSize, sourceCrc, targetSize, targetCrc, result, reason, meta };
  }
  // One call at a time in the worker; `sent`, if given, told once the call
  // is in the worker's hands.
  function apply(source, patch, header = 0, sent = null) {
    const done = turn.then(() => once(source, patch, header, sent));
    // Settled with nothing, so that the last result is not held.
    turn = done.then(() => {}, () => {});
    return done;
  }

  return { forms, pick, known, apply, start, standby };
})();
