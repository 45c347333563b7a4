// The tool itself, compiled to WebAssembly (createTovrast, TovrastWasm), run
// on a file given to the page, and what the page makes of it: an outcome, its
// words, the image's sums and the clean dump it is (TovrastDumps). The file
// is put, with all the room the tool may grow it to, in the module's file
// layer (cmake/web-files.js), main runs on its name, and the file is read
// back in place. Nothing leaves the browser.
import { TovrastDumps, TovrastWasm } from 'tovrast:build';
import { tovrastHeader } from './header.js';
import { tovrastUnpacked } from './packed.js';
import { tovrastSums } from './sums.js';
import { tovrastWords } from './words.js';

export const tovrastTool = (() => {
  'use strict';
  const { t, words, bytes } = tovrastWords;
  const { Bytes: HeaderBytes, bare, added, headed } = tovrastHeader;
  // Far larger than any cartridge image; refused before it is read, so that a
  // dropped video does not hold the tab.
  const MaxBytes = 64 * 1024 * 1024;
  // The most the tool grows an image to: past its limit, 0x4001FF bytes, to
  // the end of the block of fill that crosses it.
  const Room = 0x4001ff + 255;

  // Compiled once; each file gets a fresh instance, as each command gets a
  // fresh process. The build stores it deflated (tovrastUnpacked).
  const compiled = (async () => WebAssembly.compile(tovrastUnpacked(TovrastWasm)))();

  // A fresh instance, and the lines it says.
  async function instance() {
    const module = await compiled;
    const said = { lines: [], out: [] };
    const tool = await createTovrast({
      print: (line) => {
        said.lines.push(line);
        said.out.push(line);
      },
      printErr: (line) => said.lines.push(line),
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(module, imports).then((made) => done(made));
        return {};
      },
    });
    return { tool, said };
  }
  // The next file's instance, made ahead while the page waits for files,
  // so that one given does not wait for it (a few ms in WebKit while the
  // patcher's worker holds its own); not while files are worked on, which
  // would raise the memory a batch of them peaks at. It waits, used by
  // nothing, for that file alone.
  let next = null;
  function prepare() {
    if (next) return;
    const made = instance();
    next = made;
    // One that could not be made is made again for the file, which says why.
    made.catch(() => {
      if (next === made) next = null;
    });
  }

  // The tool's lines (both streams, as a terminal shows them; `out` its
  // report alone) and exit status for `tovrast name`, run in a folder of its
  // own; `data` null makes `name` a folder there.
  async function run(name, data) {
    const made = next || instance();
    next = null;
    const { tool, said: { lines, out } } = await made;
    let room = null;
    if (data) {
      // The file given the room of all the tool may grow it to, so that it
      // never grows by copying; past that room it is an error.
      room = new Uint8Array(Math.max(data.length, Room));
      room.set(data);
    }
    const file = tool.FS.put(name, room, data ? data.length : 0);
    const exit = tool.callMain([name]) & 255;
    // Read back in place: the file's bytes are the page's now.
    return { lines, out, exit, after: room && room.subarray(0, file.size) };
  }

  // The tool's run on a file that came as `came`: on its headed form.
  const runAs = (name, data, came) => run(name, headed(data, came));

  const known = (sums, size) => TovrastDumps.dumps.find((dump) => size === TovrastDumps.size
    && dump.crc32 === sums.crc32 && sums.sha1 !== null && dump.sha1 === sums.sha1) || null;

  // The tool's first line for each image it knows, and the game's name: the
  // page's, and how the list of known dumps begins its dumps of the game.
  const Kinds = new Map([
    ['EarthBound ROM loaded. Expanding.', { game: words('game.earthbound'), listed: 'EarthBound' }],
    ['Mother 2 ROM loaded. Expanding.', { game: words('game.mother2'), listed: 'Mother 2' }],
    ['EarthBound ROM version 2 (bad dump) detected. Expanding anyway.', { game: words('game.earthbound'), listed: 'EarthBound', bad: true }],
  ]);

  // Would the tool know these bytes with a header in front? Asked of the tool
  // itself, run once more on them as a file that came without its header.
  async function headerless(name, data) {
    if (data.length === 0 || data.length + HeaderBytes > MaxBytes) return null;
    const done = await runAs(name, data, 'sfc');
    return Kinds.has(done.out[0] || '') && done.exit === 0 ? done : null;
  }

  // A patch by its name or its first bytes (five at most, as a .zip's are
  // peeked at): those the page applies, and those it names (xdelta, PPF, APS,
  // RUP, BDF).
  const isPatch = (name, data) => /\.(ips|bps|ups|ebp|xdelta|vcdiff|ppf|aps|rup|bdf)$/i.test(name)
    || ['PATCH', 'BPS1', 'UPS1', '\xd6\xc3\xc4', 'PPF', 'APS1', 'NINJA', 'BSDIF'].some((magic) => [...magic].every((c, i) => data[i] === c.charCodeAt(0)));

  // What the tool's lines mean: an outcome, the row's words and the details' sentence.
  function meaning(done, folder) {
    // The report's own lines: a reason on standard error may follow them.
    const first = done.out[0] || '';
    const last = done.out[done.out.length - 1] || '';
    const kind = Kinds.get(first);
    if (first.startsWith('Unable to open ')) return ['failed', words(folder ? 'what.folder' : 'what.cannotOpen'), null];
    if (last.startsWith('Unable to expand ')) {
      return ['failed', kind ? words('what.cannotExpand', { game: kind.game }) : words('what.cannotExpandOther'), null];
    }
    if (done.exit !== 0) return ['failed', words('what.stopped'), null];
    if (!kind) return ['unknown', words('what.unknown'), words('detail.unknown')];
    return [null, null, null];
  }

  // The file `name` (`data` its bytes, or null for a folder) as the page
  // tells it: its outcome (expanded, warning, full, unknown or failed), the
  // row's words (what), the details' sentence (detail) and next step (next),
  // the tool's run, the form it came in (came: "smc" with its header, "sfc"
  // without), the sums of the image without its header and the clean dump it
  // is, where that image begins in the file (image: 0 or the header's size),
  // and how long the sums took (hashMs). `grown(after, came)` is told of an
  // image the tool knows as soon as it has run; the sums wait for what it gives.
  async function judge(name, data, folder, grown = null) {
    let outcome = 'failed';
    let what = null;
    let detail = null;
    let next = null;
    let came = 'smc';
    let done = null;
    let sums = null;
    let dump = null;
    let hashMs = null;
    let image = 0;
    try {
      done = await run(name, data);
      [outcome, what, detail] = meaning(done, folder);
      if (outcome === 'unknown' && data) {
        const behind = await headerless(name, data);
        if (behind) {
          done = behind;
          came = 'sfc';
          outcome = null;
        }
      }
      // What a file the tool knows nothing of most likely is, in the user's words.
      if (outcome === 'unknown' && data && (data.length === 0 || isPatch(name, data))) {
        if (data.length) outcome = 'patch';
        what = words(data.length === 0 ? 'what.empty' : 'what.patch');
        detail = null;
      }
      if (outcome === null && grown) await grown(done.after, came);
      const started = performance.now();
      if (data) {
        // A dump is known without its header: a headered file minus its first 512 bytes.
        image = !bare(came) && outcome === null ? HeaderBytes : 0;
        sums = await tovrastSums.all(data.subarray(image));
        if (outcome === null) dump = known(sums, data.length - image);
      }
      hashMs = (performance.now() - started).toFixed(1);
    } catch (error) {
      outcome = 'failed';
      what = words('what.cannotRun', { error: error.message });
    }

    if (outcome === null) {
      const kind = Kinds.get(done.out[0]);
      const grown = done.after.length > added(came) + data.length;
      const [key, bareKey] = dump ? ['what.known', 'what.knownBare'] : kind.bad ? ['what.bad', 'what.badBare'] : ['what.other', 'what.otherBare'];
      outcome = !grown ? 'full' : kind.bad && !dump ? 'warning' : 'expanded';
      // An expanded ROM is that and no more: whether it was a clean dump once is no matter now.
      if (outcome === 'full') what = words(bare(came) ? 'what.fullBare' : 'what.full', { game: kind.game });
      else what = words(bare(came) ? bareKey : key, { dump: dump && dump.says, game: kind.game });
      if (outcome === 'warning') {
        // The next step in the row itself: the clean dumps of the same game, by their hash.
        const clean = TovrastDumps.dumps.filter((d) => d.says.startsWith(kind.listed));
        next = words('next.warning', { clean: () => clean.map((d) => t('next.clean', { dump: d.says, crc32: d.crc32 })).join(t('next.join')) });
        detail = words('detail.warning');
      } else if (outcome === 'full') {
        detail = words('detail.full');
      } else {
        detail = words(bare(came) ? 'detail.expandedBare' : 'detail.expanded', { fill: bytes(done.after.length - added(came) - data.length) });
      }
    }
    return { outcome, what, detail, next, came, run: done, sums, dump, image, hashMs };
  }

  // A result held as the file it came from, made again each time it is
  // wanted, as judge made it: a page of two hundred results would otherwise
  // hold some 800 MB. `size` is the result's; `bytes()` reads the file again
  // and runs the tool on it, headed first where it came without.
  function remade(file, name, came, size) {
    return {
      size,
      async bytes() {
        const { after } = await runAs(name, new Uint8Array(await file.arrayBuffer()), came);
        if (!after || after.length !== size) throw new Error(`${name} changed since it was read`);
        return after;
      },
    };
  }

  // A result held as its bytes: one with no file to make it from again (from
  // a .zip, or patched).
  const held = (after) => ({ size: after.length, bytes: async () => after });

  return { MaxBytes, compiled, judge, remade, held, Kinds, isPatch, prepare };
})();
