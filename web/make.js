// "Make a patch": a modder's clean ROM and hacked ROM, given together in any
// forms and any order (or in a .zip), make the patch players apply to the
// clean dump as No-Intro has it, without a header and not expanded: the one
// base every player can get. Which file is the clean dump the sums tell
// (TovrastDumps); a base that is none is used only once the user chooses
// it. The module's TovrastMakePatch makes the patch and applies it back
// before handing it out, on a fresh instance in a worker of its own, which
// runs the tool's runtime (tovrastRuntime) from its text.
import { TovrastDumps, tovrastRuntime } from 'tovrast:build';
import { tovrastHeader } from './header.js';
import { tovrastRows } from './rows.js';
import { tovrastSums } from './sums.js';
import { tovrastTool } from './tool.js';
import { tovrastWords } from './words.js';
import { tovrastIsZip, tovrastZipped } from './zip.js';

(() => {
  'use strict';
  const { words, bytes, say, label } = tovrastWords;
  const { crc32, hex, sha1 } = tovrastSums;
  const { Bytes: HeaderBytes } = tovrastHeader;
  const { MaxBytes } = tovrastTool;
  const Clean = TovrastDumps.size;
  // MakeFormat's values, and MakeError's in the page's words.
  const Formats = { bps: 0, ips: 1, ebp: 2 };
  const Why = [null, 'make.whyTooLarge', 'make.whyShortens', 'make.whyMemory', 'make.whyUnchecked'];
  const RomName = /\.(smc|sfc|swc|fig|bin)$/i;

  const byId = (id) => document.getElementById(id);
  const panel = byId('make');
  const input = byId('make-files');
  const choose = byId('make-choose');
  const format = byId('make-format');
  const hackName = byId('make-name');
  const ebp = byId('make-ebp');
  const out = byId('make-out');
  // The rows' elements and downloads, which keep nothing of the rows drawn.
  const { element, download } = tovrastRows(() => {});
  const show = (...nodes) => {
    delete out.dataset.made;
    out.replaceChildren(...nodes);
  };

  // In a worker: the maker on a fresh instance of the module; its progress
  // (numbers, which the module posts), then the patch back, or MakeError and
  // the maker's reason. Made from its own text, with the tool's runtime given
  // to it, as the applier's worker is.
  function work(runtime) {
    onmessage = ({ data: [module, kind, source, target, fields] }) => runtime({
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
      const text = put(fields);
      const from = put(source);
      const to = put(target);
      const at = tool._malloc(24 + 128);
      tool._TovrastMakePatch(kind, from, source.length, to, target.length, text, at, at + 24, 128);
      // The memory may have grown: views made afresh.
      const [error, patchAt, size] = new Float64Array(tool.HEAPU8.buffer, at, 3);
      const reason = tool.HEAPU8.subarray(at + 24, at + 152);
      const patch = error ? null : tool.HEAPU8.slice(patchAt, patchAt + size);
      postMessage([error, patch, new TextDecoder().decode(reason.subarray(0, reason.indexOf(0)))], patch ? [patch.buffer] : []);
    }).catch((error) => postMessage(String(error)));
  }
  let script = null;
  async function make(kind, source, target, fields, progress) {
    const module = await tovrastTool.compiled;
    script = script || URL.createObjectURL(new Blob([`(${work})((${tovrastRuntime})())`], { type: 'text/javascript' }));
    const worker = new Worker(script);
    const given = [source.slice(), target.slice()];
    return new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => {
        if (typeof data === 'number') progress(data);
        else if (typeof data === 'string') reject(new Error(data));
        else resolve(data);
      };
      worker.onerror = (event) => reject(new Error(event.message || 'the patch maker stopped'));
      worker.postMessage([module, kind, ...given, fields], given.map((data) => data.buffer));
    }).finally(() => worker.terminate());
  }

  // Past the clean dump's size, only what expanders fill with: zeros, 0xFF,
  // or the tool's own blocks of 255 zeros and a 2.
  const onlyFill = (rest) => rest.every((b, i) => b === 0 || b === 0xff || (b === 2 && i % 256 === 255));

  // A ROM given: without its copier header (a size of 512 over a whole
  // number of KiB), and the known clean dump it is, in any form of it.
  async function read(name, data) {
    const header = data.length % 1024 === HeaderBytes;
    const plain = header ? data.subarray(HeaderBytes) : data;
    let dump = null;
    if (plain.length >= Clean && onlyFill(plain.subarray(Clean))) {
      const front = plain.subarray(0, Clean);
      const sum = hex(crc32(front));
      if (TovrastDumps.dumps.some((d) => d.crc32 === sum)) {
        const sha = await sha1(front);
        dump = TovrastDumps.dumps.find((d) => d.crc32 === sum && d.sha1 === sha) || null;
      }
    }
    return { name, header, plain: dump ? plain.subarray(0, Clean) : plain, dump };
  }

  // The ROMs given: each file, or the ROMs in a .zip; patches and readmes left out.
  async function roms(files) {
    const found = [];
    for (const file of files) {
      if (file.size > MaxBytes) continue;
      const data = new Uint8Array(await file.arrayBuffer());
      if (tovrastIsZip(file.name, data)) {
        // A zip or an entry the reader refuses gives no ROM, and the count of those found says so.
        let zip;
        try {
          zip = tovrastZipped(data);
        } catch {
          continue;
        }
        for (const one of zip.entries) {
          if (one.trouble || one.size > MaxBytes || !(RomName.test(one.name) || one.size >= 0x40000)) continue;
          const bytes = await zip.unpack(one).catch(() => null);
          if (bytes && !tovrastTool.isPatch(one.name, bytes)) found.push([one.name, bytes]);
        }
      } else if (!tovrastTool.isPatch(file.name, data)) {
        found.push([file.name, data]);
      }
    }
    return Promise.all(found.map(([name, data]) => read(name, data)));
  }

  const stem = (name) => name.replace(/\.[^.]*$/, '') || name;
  let pair = null;

  async function given(files) {
    pair = null;
    show(element('p', 'status', words('make.reading')));
    let found;
    try {
      found = await roms(files);
    } catch (error) {
      show(element('p', 'what', words('make.failed', { reason: error.message })));
      return;
    }
    if (found.length !== 2) {
      show(element('p', 'what', words('make.two', { n: found.length })));
      return;
    }
    const clean = found.filter((rom) => rom.dump);
    if (clean.length === 2) {
      show(element('p', 'what', words('make.bothClean', { dump: clean[0].dump.says })));
      return;
    }
    hackName.value = clean.length === 1 ? stem(found.find((rom) => !rom.dump).name) : '';
    if (clean.length === 1) {
      pair = { base: clean[0], hack: found.find((rom) => !rom.dump) };
      await run();
      return;
    }
    // Neither is a known dump: the user says which is the base, seeing exactly which file.
    const ask = element('div', 'ask');
    ask.append(element('p', 'what', words('make.unknown')));
    for (const [base, hack] of [[found[0], found[1]], [found[1], found[0]]]) {
      const node = element('button', 'choice', words('make.against', { file: base.name, size: bytes(base.plain.length), crc32: hex(crc32(base.plain)) }));
      node.type = 'button';
      node.addEventListener('click', () => {
        pair = { base, hack };
        hackName.value = stem(hack.name);
        run();
      });
      ask.append(node);
    }
    show(ask);
  }

  // The sums of a ROM for the readme: its size, CRC32 and SHA-1. The size
  // without the word joiners that keep it on one line on the page: a readme
  // would keep them as characters no one sees.
  async function sums(data) {
    const sha = await sha1(data);
    const size = bytes(data.length);
    return { size: () => size().replace(/\u2060/g, ''), crc32: hex(crc32(data)), sha1: sha || words('hash.unavailable') };
  }

  async function run() {
    if (!pair) return;
    const { base, hack } = pair;
    const kind = format.value;
    // A bar as well, for a pair that takes a while: some half a second for 4 MiB.
    const working = element('p', 'status');
    const bar = element('progress');
    label(bar, 'aria-label', words('make.working'));
    working.append(element('span', '', words('make.working')), ' ', bar);
    show(working);
    const text = [' ', 'title', 'author', 'description'].map((field) => (field === ' ' ? 'tovrast' : byId(`make-${field}`).value).replace(/\0/g, ''));
    const fields = new TextEncoder().encode(`${text.join('\0')}\0`);
    let error;
    let patch;
    let reason;
    try {
      [error, patch, reason] = await make(Formats[kind], base.plain, hack.plain, fields, (done) => { bar.value = done; });
    } catch (thrown) {
      [error, reason] = [-1, thrown.message];
    }
    if (error) {
      show(element('p', 'what', words('make.failed', { reason: Why[error] ? words(Why[error]) : reason })));
      return;
    }
    const file = `${(hackName.value.trim() || stem(hack.name)).replace(/[\\/:*?"<>|]/g, '_')}.${kind}`;
    const baseWords = base.dump ? words('make.baseKnown', { dump: base.dump.says }) : words('make.baseOther', { file: base.name });
    const done = element('p', 'what', words('make.done', { patch: file, size: bytes(patch.length), base: baseWords, hack: hack.name }));
    const save = element('button', '', words('make.download', { file }));
    save.type = 'button';
    save.addEventListener('click', () => download(file, patch));
    // The readme's lines: the base players need and what the patch makes of it.
    const [from, to] = await Promise.all([sums(base.plain), sums(hack.plain)]);
    const readme = element('pre', 'readme');
    say(readme, () => [
      base.dump ? words('readme.base', { dump: base.dump.says, name: base.dump.name })() : words('readme.baseOther', { file: base.name })(),
      `  ${words('readme.sums', from)()}`,
      words('readme.result', { file })(),
      `  ${words('readme.sums', to)()}`,
    ].join('\n'));
    const copy = element('button', 'quiet', words('action.copy'));
    copy.type = 'button';
    label(copy, 'aria-label', words('make.copyLabel'));
    copy.addEventListener('click', () => navigator.clipboard.writeText(readme.textContent).then(() => say(copy, words('action.copied')), () => {}));
    const actions = element('div', 'actions');
    actions.append(save, copy);
    show(done, actions, element('p', 'readme-title', words('make.readme')), readme);
    out.dataset.made = file;
  }

  // Folded away until a modder asks for it.
  const opener = byId('make-open');
  opener.addEventListener('click', () => {
    const open = opener.getAttribute('aria-expanded') !== 'true';
    opener.setAttribute('aria-expanded', String(open));
    byId('make-panel').hidden = !open;
  });
  format.addEventListener('change', () => {
    ebp.hidden = format.value !== 'ebp';
    run();
  });
  tovrastTool.compiled.then(() => {
    choose.disabled = false;
  }, () => {});
  choose.addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    given([...input.files]);
    input.value = '';
  });
  // Drops on the panel are its own: the page's drop below never sees them.
  panel.addEventListener('drop', (event) => {
    event.preventDefault();
    event.stopPropagation();
    byId('drop').classList.remove('over');
    given(event.dataTransfer ? [...event.dataTransfer.files] : []);
  });
})();
