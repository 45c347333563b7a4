// A hack's IPS, UPS, BPS or EBP patch applied to an image given to the page: the
// forms of the image (with its header as given, one of zeros or none; as it
// was or expanded), the one a UPS or BPS patch names by its size and CRC32,
// the clean dump it names if it names one, and the applier itself (the
// module's TovrastPatch) on a fresh instance of the module for each call, in
// a worker of its own. Needs tovrastSums and tovrastHeader before it; the
// applier also tovrastTool and the tool's runtime as tovrastRuntime.
const tovrastPatching = (() => {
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
  // to it: the page's own names are shortened when it is built.
  function work(runtime, fields, textBytes) {
    onmessage = ({ data: [module, source, patch, header] }) => runtime({
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(module, imports).then((instance) => done(instance));
        return {};
      },
    }).then((tool) => {
      const put = (data) => {
        const at = tool._malloc(Math.max(1, data.length));
        tool.HEAPU8.set(data, at);
        return at;
      };
      const at = put(patch);
      const from = source ? put(source) : 0;
      const out = tool._malloc(fields * 8 + textBytes);
      tool._TovrastPatch(from, source ? source.length : 0, at, patch.length, out, out + fields * 8, textBytes);
      // The memory may have grown: views made afresh.
      const got = [...new Float64Array(tool.HEAPU8.buffer, out, fields)];
      const text = new TextDecoder().decode(tool.HEAPU8.subarray(out + fields * 8, out + fields * 8 + textBytes)).split('\0');
      // Copied out once, behind the header of zeros asked for.
      const result = got[7] ? new Uint8Array(header + got[8]) : null;
      if (result) result.set(tool.HEAPU8.subarray(got[7], got[7] + got[8]), header);
      postMessage([got, result, text.slice(0, 4)], result ? [result.buffer] : []);
    }).catch((error) => postMessage(String(error)));
  }
  // The worker's script: a blob, which a page opened from disk may start too.
  let script = null;
  // The worker, kept from one call to the next while they follow each other:
  // starting one, with the runtime's script to read, costs more than the
  // applier's work on an image. Each call has a fresh instance of the module
  // all the same, so nothing is kept from one patch to the next.
  let kept = null;
  let idle = 0;
  let turn = Promise.resolve();
  const end = () => {
    if (kept) kept.terminate();
    kept = null;
  };

  // The applier, off the page's thread so that the page answers while it
  // works; `source` null reads only what the patch names, and `header` is the
  // size of the header of zeros put in front of the result. Gives the error
  // ('' for none), the format, the sizes and sums the patch names, the
  // result's bytes, the applier's reason and an EBP's metadata (meta: its
  // title, author and description, or null).
  async function once(source, patch, header) {
    const module = await tovrastTool.compiled;
    script = script || URL.createObjectURL(new Blob([`(${work})((${tovrastRuntime})(), ${Fields}, ${TextBytes})`], { type: 'text/javascript' }));
    clearTimeout(idle);
    const worker = kept = kept || new Worker(script);
    // Only the bytes of each view, not all of the buffer it is in, handed over.
    const given = [source && source.slice(), patch.slice()];
    const [[error, format, , sourceSize, sourceCrc, targetSize, targetCrc, , , hasMeta], result, [reason, title, author, description]] = await new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => (typeof data === 'string' ? reject(new Error(data)) : resolve(data));
      worker.onerror = (event) => reject(new Error(event.message || 'the patcher stopped'));
      worker.postMessage([module, ...given, header], given.filter(Boolean).map((data) => data.buffer));
    }).finally(() => {
      // Nothing of this call held by the worker kept for the next.
      worker.onmessage = worker.onerror = null;
    }).catch((error) => {
      // A worker that failed is not used again.
      end();
      throw error;
    });
    // Ended once the page has no more for it: its last instance's memory goes with it.
    idle = setTimeout(end, 1000);
    const meta = hasMeta ? { title, author, description } : null;
    return { error: Errors[error] ?? 'bounds', format: Formats[format] || '', sourceSize, sourceCrc, targetSize, targetCrc, result, reason, meta };
  }
  // One call at a time in the worker.
  function apply(source, patch, header = 0) {
    const done = turn.then(() => once(source, patch, header));
    // Settled with nothing, so that the last result is not held.
    turn = done.then(() => {}, () => {});
    return done;
  }

  return { forms, pick, known, apply };
})();
