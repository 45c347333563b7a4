// The web page in headless Chromium and Firefox and in WebKitGTK, checked
// against the command-line build on the same synthetic images. Run by
// tests/web/run, which sets TOVRAST_NATIVE (the native tool), TOVRAST_PAGE
// (the hosted page's folder), TOVRAST_SINGLE (the page as one file) and
// TOVRAST_ASSEMBLE (the build's arguments for web/assemble.py).
'use strict';

const { describe, it, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { Browser, Server, click, giveFiles, ready, results, status, waitResults } = require('./browser.js');
const { bps, ups, ips, ipsApplied, compared, number } = require('./patches.js');
const { TITLE, HEADERLESS_TITLE, EarthBound, Mother2, BadDump, shaped, modded } = require('./images.js');
const { zipOf } = require('./zips.js');

const NATIVE = process.env.TOVRAST_NATIVE;
const PAGE = process.env.TOVRAST_PAGE;
const SINGLE = process.env.TOVRAST_SINGLE;
const ASSEMBLE = process.env.TOVRAST_ASSEMBLE;
const ROOT = path.resolve(__dirname, '../..');
const BROWSERS = (process.env.TOVRAST_BROWSERS || 'chromium firefox webkit').split(/\s+/).filter(Boolean);
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const USUAL = 3146240;
const FULL = 4194816;
const BARE = 3145728;
const EB = EarthBound.title;
const M2 = Mother2.title;
const EB2 = BadDump.title;

// `size` bytes of varied filler with as much of `title` as fits at `offset`.
function makeImage(size, title, offset = TITLE, seed = 1) {
  const data = Buffer.alloc(size);
  let x = size * 2654435761 + seed;
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    data[i] = x & 255;
  }
  if (title && offset < size) data.write(title.slice(0, size - offset), offset, 'latin1');
  return data;
}
const withHeader = (data) => Buffer.concat([Buffer.alloc(512), data]);

// The sums as others compute them: CRC32 from gzip's trailer, MD5 and SHA-1 from OpenSSL.
const crc32 = (data) => zlib.gzipSync(data, { level: 0 }).readUInt32LE(zlib.gzipSync(data, { level: 0 }).length - 8)
  .toString(16).toUpperCase().padStart(8, '0');
const sha1 = (data) => crypto.createHash('sha1').update(data).digest('hex').toUpperCase();
const md5 = (data) => crypto.createHash('md5').update(data).digest('hex').toUpperCase();
// The three sums of `data` under `label`, as the details list them.
// Files of [name, bytes] made in the page itself and chosen there, so that a
// name no file system here can hold still reaches it.
const giveMade = (page, files) => page.evaluate((list) => {
  const input = document.getElementById('files');
  const transfer = new DataTransfer();
  for (const [file, text] of list) transfer.items.add(new File([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))], file));
  input.files = transfer.files;
  input.dispatchEvent(new Event('change'));
}, files.map(([file, data]) => [file, data.toString('base64')]));
const sumsOf = (label, data) => ({ [`${label}: CRC32`]: crc32(data), [`${label}: MD5`]: md5(data), [`${label}: SHA-1`]: sha1(data) });

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrast-web-test-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));
let folders = 0;
const folder = () => {
  const made = path.join(scratch, String(++folders));
  fs.mkdirSync(made);
  return made;
};

// A .zip of [name, bytes] written by Python's zipfile, its entries deflated and stored in turn.
const archived = (entries, name) => {
  const where = path.join(folder(), name);
  const inputs = entries.map(([file, data]) => [file, data.toString('base64')]);
  const done = spawnSync('python3', ['-c', `import sys, json, base64, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i, (name, data) in enumerate(json.loads(sys.stdin.read())):
        z.writestr(name, base64.b64decode(data), zipfile.ZIP_DEFLATED if i % 2 == 0 else zipfile.ZIP_STORED)`, where], { input: JSON.stringify(inputs) });
  assert.equal(done.status, 0, done.stderr.toString());
  return where;
};

// What `tovrast name` prints, its status and the file it leaves, run in a folder of its own.
function nativeRun(name, data) {
  const where = folder();
  const file = path.join(where, name);
  if (data === null) fs.mkdirSync(file);
  else fs.writeFileSync(file, data);
  const done = spawnSync(NATIVE, [name], { cwd: where });
  return {
    // The page shows both streams in one list, in the order the tool writes them.
    lines: (done.stdout.toString('utf8') + done.stderr.toString('utf8')).replace(/\n$/, ''),
    status: done.status,
    after: data === null ? null : fs.readFileSync(file),
  };
}

// What the command line leaves of a file holding `data`: the expanded image, or the file as it was.
const nativeResult = (data) => nativeRun('x.smc', data).after;

// A Mother 2 ROM, and a hack's BPS for its expanded form that writes `word` into it.
function hacked(seed, word) {
  // Behind a header of zeros, as most tools write one: a ROM with one form of each size.
  const rom = makeImage(USUAL, M2, TITLE, seed).fill(0, 0, 512);
  const expanded = nativeResult(rom);
  const target = Buffer.from(expanded);
  target.write(word, 0x8000, 'latin1');
  return { rom, target, patch: bps(expanded, target) };
}

function given(name, data) {
  const file = path.join(folder(), name);
  fs.writeFileSync(file, data);
  return file;
}

const stem = (name) => name.replace(/\.[^.]*$/, '');
const copyName = (name, form) => `${stem(name)} (expanded).${form}`;

// The files given into .zip's contents, as Python's zipfile reads them, once
// Info-ZIP, 7-Zip and libarchive have found it sound (zip.test.js reads the
// zip more closely).
function unzip(zip) {
  const where = folder();
  fs.writeFileSync(path.join(where, 'all.zip'), zip);
  for (const test of [['unzip', '-t'], ['7z', 't'], ['bsdtar', '-tf']]) {
    const checked = spawnSync(test[0], [...test.slice(1), path.join(where, 'all.zip')], { encoding: 'utf8' });
    assert.equal(checked.status, 0, `${test.join(' ')}: ${checked.error || ''}${checked.stdout}${checked.stderr}`);
  }
  const done = spawnSync('python3', ['-c', `import sys, zipfile, json
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
assert bad is None, bad
z.extractall(sys.argv[2])
print(json.dumps(z.namelist()))`, path.join(where, 'all.zip'), path.join(where, 'out')]);
  assert.equal(done.status, 0, done.stderr.toString());
  return Object.fromEntries(JSON.parse(done.stdout).map((name) => [name, fs.readFileSync(path.join(where, 'out', name))]));
}

// The real table of known dumps: its format; the page's naming is tested with a table of the tests' own.
it('has a table of known dumps that names its source', () => {
  const table = JSON.parse(fs.readFileSync(path.join(ROOT, 'web/known-dumps.json'), 'utf8'));
  assert.match(table.source, /\S/);
  assert.equal(table.size, BARE);
  assert.equal(table.dumps.length, 3);
  for (const dump of table.dumps) {
    assert.deepEqual(Object.keys(dump).sort(), ['crc32', 'name', 'says', 'sha1']);
    assert.match(dump.crc32, /^[0-9A-F]{8}$/);
    assert.match(dump.sha1, /^[0-9A-F]{40}$/);
    assert.match(dump.says, /^(EarthBound|Mother 2) \(/);
  }
  assert.equal(new Set(table.dumps.map((dump) => dump.sha1)).size, 3);
});

// The page's words: a table a language, by key; a plural's forms are those
// of the language.
const STRINGS = path.join(ROOT, 'web/strings');
const TABLES = Object.fromEntries(fs.readdirSync(STRINGS).filter((file) => file.endsWith('.json'))
  .map((file) => [file.slice(0, -5), JSON.parse(fs.readFileSync(path.join(STRINGS, file), 'utf8'))]));
const forms = (value) => (typeof value === 'string' ? { other: value } : value);

it('has every key of the page in every language, with the same parts, and no key the page does not use', () => {
  const { en } = TABLES;
  assert.ok(TABLES.en && TABLES.ja, 'English and Japanese');
  const parts = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();
  for (const [language, table] of Object.entries(TABLES)) {
    const keys = Object.keys(table);
    assert.deepEqual(Object.keys(en).filter((key) => !keys.includes(key)), [], `missing in ${language}`);
    assert.deepEqual(keys.filter((key) => !(key in en)), [], `in ${language} only`);
    const categories = new Intl.PluralRules(language).resolvedOptions().pluralCategories.sort();
    for (const [key, value] of Object.entries(table)) {
      if (typeof value !== 'string') assert.deepEqual(Object.keys(value).sort(), categories, `${language} ${key}: the language's plural forms`);
      for (const [form, text] of Object.entries(forms(value))) {
        assert.equal(typeof text, 'string', `${language} ${key} ${form}`);
        assert.deepEqual(parts(text), parts(forms(en[key]).other), `${language} ${key} ${form}: the parts of the English`);
      }
    }
  }
  // Each key is written whole in the page's sources, as a string or a data-t.
  const sources = [...fs.readdirSync(path.join(ROOT, 'web')).filter((file) => file.endsWith('.js')), 'index.html']
    .map((file) => fs.readFileSync(path.join(ROOT, 'web', file), 'utf8')).join('\n');
  const spaces = new Set(Object.keys(en).map((key) => key.split('.')[0]));
  const used = new Set([...sources.matchAll(/['"]([a-z]+\.[A-Za-z0-9]+)['"]/g)].map((match) => match[1])
    .filter((key) => spaces.has(key.split('.')[0])));
  assert.deepEqual([...used].filter((key) => !(key in en)), [], 'used but in no table');
  assert.deepEqual(Object.keys(en).filter((key) => !used.has(key)), [], 'in the tables but unused');
});

// A synthetic clean dump: headerless, the known size, the bad dump's title
// (a known dump is named whatever its title says).
const CLEAN = makeImage(BARE, EB2, HEADERLESS_TITLE, 7);
// `data` with a byte changed and its last four bytes solved for, so that its
// CRC32 is the same: CRC32 is linear, and what flipping a bit there does to
// the sum is the same for any file, so 32 flips on four bytes are a basis.
function sameCrc32(data, at) {
  const sum = (bytes) => parseInt(crc32(bytes), 16);
  const forged = Buffer.from(data);
  forged[at] ^= 1;
  // By the top bit of each change to the sum: [change, the flips that make it].
  const pivots = [];
  const reduce = (change, flips, keep) => {
    for (let top = 31; top >= 0 && change; top--) {
      if (!((change >>> top) & 1)) continue;
      if (!pivots[top] && keep) {
        pivots[top] = [change, flips];
        break;
      }
      [change, flips] = [(change ^ pivots[top][0]) >>> 0, (flips ^ pivots[top][1]) >>> 0];
    }
    return flips;
  };
  for (let bit = 0; bit < 32; bit++) {
    const flipped = Buffer.alloc(4);
    flipped[bit >> 3] = 1 << (bit & 7);
    reduce((sum(flipped) ^ sum(Buffer.alloc(4))) >>> 0, 2 ** bit, true);
  }
  const flips = reduce((sum(forged) ^ sum(data)) >>> 0, 0, false);
  for (let bit = 0; bit < 32; bit++) if ((flips >>> bit) & 1) forged[forged.length - 4 + (bit >> 3)] ^= 1 << (bit & 7);
  assert.equal(crc32(forged), crc32(data));
  return forged;
}
// A language of the tests' own: English with every text of the table in
// brackets, so that words on the page without them come from no table.
const PSEUDO = 'xx';
const DUMP_NAMES = [...JSON.parse(fs.readFileSync(path.join(ROOT, 'web/known-dumps.json'), 'utf8')).dumps.map((dump) => dump.says), 'Test image (World)'];
const pseudo = (text) => `⟦${text}⟧`;
let testPage;
before(() => {
  testPage = folder();
  const table = JSON.parse(fs.readFileSync(path.join(ROOT, 'web/known-dumps.json'), 'utf8'));
  table.dumps.push({ name: 'Synthetic test image', says: 'Test image (World)', crc32: crc32(CLEAN), sha1: sha1(CLEAN) });
  fs.writeFileSync(path.join(testPage, 'dumps.json'), JSON.stringify(table));
  const strings = path.join(testPage, 'strings');
  fs.cpSync(STRINGS, strings, { recursive: true });
  const marked = Object.fromEntries(Object.entries(TABLES.en).map(([key, value]) => [key, typeof value === 'string' ? pseudo(value)
    : Object.fromEntries(Object.entries(value).map(([form, text]) => [form, pseudo(text)]))]));
  fs.writeFileSync(path.join(strings, `${PSEUDO}.json`), JSON.stringify(marked));
  const done = spawnSync('python3', [path.join(ROOT, 'web/assemble.py'), `@${ASSEMBLE}`, '--dumps', path.join(testPage, 'dumps.json'),
    '--strings', strings, '--page-dir', path.join(testPage, 'page'), '--single', path.join(testPage, 'single.html')]);
  assert.equal(done.status, 0, done.stderr.toString());
});

// Every text the page shows or gives a screen reader, with the language of
// its element: its text, title, description and labels; the note as one
// text, its code and all. Not the tool's lines, the files' names, the sums,
// the version or the outcomes' symbols, which are no words of the page.
const pageWords = (page) => page.evaluate(() => {
  const language = (node) => node.closest('[lang]').lang;
  const found = [[document.documentElement.lang, document.title],
    [document.documentElement.lang, document.querySelector('meta[name=description]').content]];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walk.nextNode(); node; node = walk.nextNode()) {
    const text = node.textContent.trim();
    if (text && !node.parentElement.closest('samp, .file, #version, .hashes dd, .symbol, .note, script')) found.push([language(node.parentElement), text]);
  }
  const note = document.querySelector('.note');
  found.push([language(note), note.textContent.trim()]);
  for (const node of document.querySelectorAll('[aria-label]')) found.push([language(node), node.getAttribute('aria-label')]);
  return found;
});

// The numbers on the page broken over two lines (not the sums, which are
// longer than a phone is wide).
const brokenNumbers = (page) => page.evaluate(() => {
  const broken = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walk.nextNode(); node; node = walk.nextNode()) {
    if (node.parentElement.getClientRects().length === 0 || node.parentElement.closest('.hashes dd')) continue;
    for (const match of node.textContent.matchAll(/\d[\d,.]*\d/g)) {
      const range = document.createRange();
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      const tops = new Set([...range.getClientRects()].filter((box) => box.width > 0).map((box) => Math.round(box.top)));
      if (tops.size > 1) broken.push(match[0]);
    }
  }
  return broken;
});

for (const name of BROWSERS) {
  describe(name, () => {
    const chromium = name === 'chromium';
    const webkit = name === 'webkit';
    let browser;
    let server;
    let pages;
    let sites;

    before(async () => {
      browser = await new Browser(name).launch();
      server = await new Server(PAGE).start();
    });
    after(async () => {
      if (server) await server.stop();
      if (browser) await browser.close();
    });
    beforeEach(() => {
      pages = [];
      sites = [];
    });
    // Every page a test opened asked only for its own files, broke no rule
    // of its content security policy and threw nothing.
    afterEach(async () => {
      try {
        for (const page of pages) {
          const origin = page.origin;
          for (const url of page.requests) {
            assert.ok(/^(data|blob):/.test(url) || url.startsWith(`${origin}/`), `${url} is not the page's own`);
          }
          if (!page.isClosed()) {
            assert.deepEqual(await page.evaluate(() => window.violations), []);
            await page.close();
          }
          assert.deepEqual(page.errors, []);
        }
      } finally {
        // Each test's own sites, once its pages are closed.
        for (const site of sites) await site.stop();
      }
    });

    // A site of the test's own, serving `root`, stopped after the test.
    async function serve(root) {
      const site = await new Server(root).start();
      sites.push(site);
      return site;
    }

    // A timer of the page's, every 50 ms: window.late, the most it was late.
    const heartbeat = (page) => page.evaluate(() => {
      window.late = 0;
      let last = performance.now();
      setInterval(() => {
        const now = performance.now();
        window.late = Math.max(window.late, now - last - 50);
        last = now;
      }, 50);
    });

    async function open(url = `${server.origin}/`, into = browser) {
      const page = await into.newPage();
      page.origin = new URL(url).protocol === 'file:' ? 'file://' : new URL(url).origin;
      pages.push(page);
      await page.goto(url);
      await ready(page);
      return page;
    }

    async function clear(page) {
      await page.evaluate(() => document.getElementById('clear').click());
      assert.deepEqual(await results(page), []);
    }

    // The page's own language switch, pressed.
    const switchTo = (page, code) => page.evaluate((wanted) => document.querySelector(`#languages button[lang="${wanted}"]`).click(), code);

    // The CRC32 on a row, outside its details.
    const rowCrc = (page, index) => page.evaluate((i) => document.querySelectorAll('#results > li')[i].querySelector('.name .crc')?.textContent ?? null, index);

    const setForm = (page, index, form) => page.evaluate((i, value) => {
      const select = document.querySelectorAll('#results > li')[i].querySelector('select');
      select.value = value;
      select.dispatchEvent(new Event('change'));
    }, index, form);

    // Opens a row's details and waits for the result's sums.
    async function details(page, file) {
      await click(page, 'Details', file);
      await page.waitForFunction((wanted) => [...document.querySelectorAll('#results > li')].some((item) =>
        item.querySelector('.file')?.textContent === wanted && item.querySelector('details')?.dataset.hashed === 'shown'
        && item.querySelector('details')?.open), { timeout: 30000 }, file);
      return (await results(page)).find((row) => row.name === file);
    }

    // Each outcome: the given file, the row the page shows, and what the
    // command line makes of it (of the header and the image, for an image
    // given without its header).
    const Limit = 64 * 1024 * 1024;
    const Huge = Limit + 1;
    const outcomes = [
      // file, size, title, where the title is, outcome, what the row says it is
      ['earthbound.smc', USUAL, EB, TITLE, 'expanded', 'EarthBound, not a known clean dump'],
      ['マザー2.smc', USUAL, M2, TITLE, 'expanded', 'Mother 2, not a known clean dump'],
      ['bad-dump.smc', USUAL, EB2, TITLE, 'warning', 'EarthBound version 2, a bad dump'],
      ['smallest.smc', 65999, EB, TITLE, 'expanded', 'EarthBound, not a known clean dump'],
      ['full.smc', FULL, EB, TITLE, 'full', 'EarthBound'],
      ['bare.sfc', BARE, M2, HEADERLESS_TITLE, 'expanded', 'Mother 2, not a known clean dump, without its header'],
      ['bare bad.sfc', BARE, EB2, HEADERLESS_TITLE, 'warning', 'EarthBound version 2, a bad dump, without its header'],
      // Not a whole number of 32 KiB: the tool decides, not the size.
      ['bare odd.bin', BARE + 1000, EB, HEADERLESS_TITLE, 'expanded', 'EarthBound, not a known clean dump, without its header'],
      ['bare full.sfc', 4194304, M2, HEADERLESS_TITLE, 'full', 'Mother 2, without its header'],
      ['unknown.smc', USUAL, 'SOME OTHER GAME', TITLE, 'unknown', 'Not an EarthBound or Mother 2 ROM, so it was left alone.'],
      ['other.sfc', BARE, 'SOME OTHER GAME', HEADERLESS_TITLE, 'unknown', 'Not an EarthBound or Mother 2 ROM, so it was left alone.'],
      ['short.sfc', 1000, EB, HEADERLESS_TITLE, 'unknown', 'Not an EarthBound or Mother 2 ROM, so it was left alone.'],
      ['empty.smc', 0, '', TITLE, 'unknown', 'Empty (0 bytes): the copy may have failed.'],
      // A patch by its name, or by its first bytes under another name.
      // Given alone, it waits for its image: no run of the tool, no sums.
      ['hack.IPS', 1000, '', TITLE, 'patch', 'A patch: give the page its ROM, and it is applied to it.'],
      ['hack.patch', 1000, 'BPS1', 0, 'patch', 'A patch: give the page its ROM, and it is applied to it.'],
      // A format the page does not apply, by its name or by its first bytes: named, never "not a ROM".
      ['hack.xdelta', 1000, '\xd6\xc3\xc4\x00', 0, 'failed', 'A patch in the xdelta format, which this page cannot apply: it applies IPS, UPS, BPS and EBP patches.'],
      ['fix.dat', 1000, 'PPF30', 0, 'failed', 'A patch in the PPF format, which this page cannot apply: it applies IPS, UPS, BPS and EBP patches.'],
      // The most the page reads, and one byte more.
      ['limit.bin', Limit, '', TITLE, 'unknown', 'Not an EarthBound or Mother 2 ROM, so it was left alone.'],
      ['video.mp4', Huge, '', TITLE, 'failed', 'At 64.00 MiB, far larger than any cartridge ROM (the limit here is 64 MiB): not read.'],
    ];
    const badges = { expanded: '✓Expanded', warning: '!Expanded, with a warning', full: '=Already expanded', patch: '…Patch', unknown: '?Not recognised', failed: '✕Failed' };
    const summaries = { expanded: 'expanded', warning: 'expanded with a warning', full: 'already expanded', patch: 'patch waiting for its ROM', unknown: 'not recognised', failed: 'failed' };

    it('shows each outcome in a row as the command line has it, its sums, and downloads both forms from one row, again', async () => {
      const page = await open();
      assert.equal(await page.evaluate(() => document.getElementById('files').hasAttribute('accept')), false,
        'no type filter, which would grey out .smc and .sfc where the system knows no type for them');
      for (const [file, size, title, offset, outcome, what] of outcomes) {
        let data = null;
        let paths;
        if (size === Huge) {
          paths = [path.join(folder(), file)];
          fs.writeFileSync(paths[0], '');
          fs.truncateSync(paths[0], Huge);
        } else {
          data = makeImage(size, title, offset);
          paths = [given(file, data)];
        }
        const bare = offset === HEADERLESS_TITLE && outcome !== 'unknown';
        const patch = what.startsWith('A patch');
        const native = data && !patch && nativeRun(file, bare ? withHeader(data) : data);
        const expanded = outcome === 'expanded' || outcome === 'warning';
        await giveFiles(page, paths);
        const rows = await waitResults(page, 1);
        const [row] = rows;
        assert.equal(row.name, file);
        assert.equal(row.outcome, outcome, file);
        assert.equal(row.badge, badges[outcome], file);
        assert.equal(row.what, what, file);
        assert.equal(row.lines, native ? native.lines : null, `${file}: the tool's own lines`);
        if (!expanded) {
          assert.deepEqual(row.buttons, [], `${file}: nothing to save`);
          assert.equal(row.size, data && !patch ? `${data.length.toLocaleString('en-US')} bytes` : null);
          if (native) assert.ok(native.after.equals(bare ? withHeader(data) : data), `${file}: unchanged by the command line too`);
          assert.equal(await status(page), `1 ${summaries[outcome]}.`);
          if (data && !patch) {
            const image = outcome === 'unknown' || bare ? data : data.subarray(512);
            assert.equal(await rowCrc(page, 0), `CRC32 ${crc32(image)}`, `${file}: on the row, the details closed`);
            const sums = (await details(page, file)).hashes;
            const label = outcome === 'unknown' ? 'The file' : bare ? 'The ROM given' : 'The ROM given, without its header';
            assert.deepEqual(sums, sumsOf(label, image), file);
          } else {
            assert.equal(await rowCrc(page, 0), null);
          }
          await clear(page);
          continue;
        }
        // A plain next step in the row; the tool's own line, in the details.
        assert.equal(row.next, outcome !== 'warning' ? null : 'A patch made for the clean ROM may fail on this one: dump the cartridge again, '
          + 'or use the clean ROM (EarthBound (USA), CRC32 DC9BB451).');
        // The default is the form the file came in; both are the tool's bytes, or those minus the header.
        const came = bare ? 'sfc' : 'smc';
        const other = bare ? 'smc' : 'sfc';
        const bytesOf = { smc: native.after, sfc: native.after.subarray(512) };
        assert.equal(row.form, came);
        assert.deepEqual(row.forms, ['.smc, with header', '.sfc, no header']);
        assert.equal(row.size, `${data.length.toLocaleString('en-US')} bytes → ${bytesOf[came].length.toLocaleString('en-US')} bytes`);
        assert.equal(row.picture, `Before: ${data.length.toLocaleString('en-US')} bytes. After: ${bytesOf[came].length.toLocaleString('en-US')} bytes.`);
        assert.deepEqual(row.buttons, ['Download'], `${file}: one action, where the browser writes no file`);
        assert.deepEqual(row.labels, [`Download ${copyName(file, came)}`]);
        const image = bare ? data : data.subarray(512);
        assert.equal(await rowCrc(page, 0), `CRC32 ${crc32(image)}`, `${file}: on the row, the details closed`);
        const sums = (await details(page, file)).hashes;
        const label = bare ? 'The ROM given' : 'The ROM given, without its header';
        assert.deepEqual(sums, { ...sumsOf(label, image), ...sumsOf('The result .smc', bytesOf.smc), ...sumsOf('The result .sfc', bytesOf.sfc) }, file);

        // One row: its form, then the other, then the first again (a save prompt cancelled).
        const started = (form) => `Download started: ${copyName(file, form)} (${bytesOf[form].length.toLocaleString('en-US')} bytes). The original is unchanged.`;
        for (const [form, button, after] of [[came, 'Download', 'Download again'], [other, 'Download', 'Download again'], [came, 'Download again', 'Download again']]) {
          await setForm(page, 0, form);
          const before = (await results(page))[0];
          assert.deepEqual(before.buttons, [button], `${file} ${form}: before`);
          assert.equal(before.size, `${data.length.toLocaleString('en-US')} bytes → ${bytesOf[form].length.toLocaleString('en-US')} bytes`);
          await click(page, button, file);
          assert.ok((await browser.download(copyName(file, form))).equals(bytesOf[form]), `${file}: the ${form} download`);
          const done = (await results(page))[0];
          assert.equal(done.done, started(form));
          assert.deepEqual([done.form, done.buttons, done.labels], [form, [after], [`Download ${copyName(file, form)} again`]], `${file} ${form}: the row keeps its actions`);
        }
        assert.equal(await status(page), `1 ${summaries[outcome]}. 1 downloaded.`);
        await clear(page);
      }
    });

    // "Make a patch": the two ROMs given to its own input; what it shows once the patch is made, or it asks.
    const openMake = (page) => click(page, 'Make a patch');
    const madeOut = async (page, wanted) => {
      await page.waitForFunction((selector) => document.querySelector(selector) !== null, { timeout: 60000 }, wanted);
      return page.evaluate(() => ({
        made: document.getElementById('make-out').dataset.made || null,
        what: document.querySelector('#make-out .what')?.textContent ?? null,
        readme: document.querySelector('#make-out .readme')?.textContent ?? null,
        buttons: [...document.querySelectorAll('#make-out button')].map((button) => button.textContent),
      }));
    };
    // A BPS's numbers and footer, read as its public description lays them out.
    const bpsNames = (patch) => {
      let at = 4;
      const next = () => {
        let value = 0;
        for (let shift = 1; ; shift *= 128) {
          const x = patch[at++];
          value += (x & 0x7f) * shift;
          if (x & 0x80) return value;
          value += shift * 128;
        }
      };
      return { magic: patch.subarray(0, 4).toString('latin1'), sourceSize: next(), targetSize: next(),
        sourceCrc: patch.readUInt32LE(patch.length - 12).toString(16).toUpperCase().padStart(8, '0') };
    };

    it('makes a BPS from a headered clean ROM and a headerless hack, against the clean dump as No-Intro has it, which its patching applies', async () => {
      const site = await serve(path.join(testPage, 'page'));
      const page = await open(`${site.origin}/`);
      await openMake(page);
      // A hack of the clean dump expanded: code changed, data moved, new data in the expansion; given without a header.
      const hack = Buffer.from(nativeRun('clean.smc', withHeader(CLEAN)).after.subarray(512));
      makeImage(2000, '', 0, 41).copy(hack, 0x10000);
      CLEAN.copy(hack, 0x300000, 0x20000, 0x28000);
      makeImage(50000, '', 0, 42).copy(hack, 0x340000);
      const headed = Buffer.concat([makeImage(512, '', 0, 43), CLEAN]);
      // The bar's values while it is made, as the worker tells them.
      await page.evaluate(() => {
        window.barValues = [];
        new MutationObserver((changes) => window.barValues.push(...changes.map((change) => change.target.value)))
          .observe(document.getElementById('make-out'), { subtree: true, attributeFilter: ['value'] });
      });
      await giveFiles(page, [given('My Hack.sfc', hack), given('clean.smc', headed)], 'make-files');
      let shown = await madeOut(page, '#make-out[data-made]');
      assert.equal(shown.made, 'My Hack.bps');
      const bar = await page.evaluate(() => window.barValues);
      // A long copy of the clean dump covers much of it at a step.
      assert.ok(bar.some((value) => value > 0 && value < 1) && bar[bar.length - 1] === 1, `the bar went ${bar.join(', ')}`);
      assert.deepEqual(bar, [...bar].sort((x, y) => x - y), 'the bar only rises');
      await click(page, 'Download My Hack.bps');
      const patch = await browser.download('My Hack.bps');
      assert.deepEqual(bpsNames(patch), { magic: 'BPS1', sourceSize: BARE, targetSize: hack.length, sourceCrc: crc32(CLEAN) });
      assert.ok(patch.length < 70000, `${patch.length} bytes for 60 KiB of changes`);
      assert.equal(shown.what, `My Hack.bps, ${patch.length.toLocaleString('en')} bytes: from Test image (World), the clean dump without a header and not expanded, to My Hack.sfc without a copier header. Applied back here, it gives your ROM byte for byte.`);
      assert.equal(shown.readme, ['Apply to Test image (World) (No-Intro: "Synthetic test image"), without a header and not expanded:',
        `  3,145,728 bytes, CRC32 ${crc32(CLEAN)}, SHA-1 ${sha1(CLEAN)}`, 'The result, My Hack.bps applied:',
        `  4,194,304 bytes, CRC32 ${crc32(hack)}, SHA-1 ${sha1(hack)}`].join('\n'));
      await switchTo(page, 'ja');
      shown = await madeOut(page, '#make-out[data-made]');
      assert.match(shown.readme, /^元のROM：Test image \(World\)（No-Intro：「Synthetic test image」）、ヘッダーなし、拡張なし：\n  3,145,728バイト、CRC32 /);
      assert.equal(shown.buttons[0], 'My Hack.bpsをダウンロード');
      await switchTo(page, 'en');

      // The page's own patching, on every form of the clean ROM: with its header, without, and expanded.
      const expanded = nativeRun('clean.smc', headed).after;
      for (const [name, data, outcome] of [['a.smc', headed, 'expanded'], ['b.sfc', CLEAN, 'expanded'], ['c.smc', expanded, 'full']]) {
        await giveFiles(page, [given('My Hack.bps', patch), given(name, data)]);
        const rows = await waitResults(page, 2);
        assert.deepEqual(rows.map((row) => [row.name, row.outcome]), [['My Hack.sfc', 'patched'], [name, outcome]]);
        await click(page, 'Download', 'My Hack.sfc');
        assert.ok((await browser.download('My Hack.sfc')).equals(hack), name);
        await clear(page);
      }

      // IPS on request, from the same ROMs.
      await page.evaluate(() => {
        const select = document.getElementById('make-format');
        select.value = 'ips';
        select.dispatchEvent(new Event('change'));
      });
      shown = await madeOut(page, '#make-out[data-made="My Hack.ips"]');
      await click(page, 'Download My Hack.ips');
      const ipsPatch = await browser.download('My Hack.ips');
      assert.equal(ipsPatch.subarray(0, 5).toString('latin1'), 'PATCH');
    });

    it('asks before it makes a patch against a ROM that is no known clean dump, naming the file', async () => {
      const page = await open();
      await openMake(page);
      const base = makeImage(BARE, EB, HEADERLESS_TITLE, 44);
      const mine = Buffer.from(base);
      makeImage(3000, '', 0, 45).copy(mine, 0x50000);
      await giveFiles(page, [given('base.sfc', base), given('mine.sfc', mine)], 'make-files');
      const asked = await madeOut(page, '#make-out .ask');
      assert.equal(asked.made, null);
      assert.equal(asked.what, 'Neither ROM is a known clean dump, so players cannot get the base from No-Intro: a patch against one of them works only on that exact file, which they would need too. Make it anyway, against:');
      assert.deepEqual(asked.buttons, [`base.sfc (3,145,728 bytes, CRC32 ${crc32(base)})`, `mine.sfc (3,145,728 bytes, CRC32 ${crc32(mine)})`]);
      await click(page, asked.buttons[0]);
      const shown = await madeOut(page, '#make-out[data-made]');
      assert.equal(shown.made, 'mine.bps');
      await click(page, 'Download mine.bps');
      assert.deepEqual(bpsNames(await browser.download('mine.bps')), { magic: 'BPS1', sourceSize: BARE, targetSize: BARE, sourceCrc: crc32(base) });
      assert.match(shown.readme, /^Apply to base\.sfc without its header:\n/);

      // Both in a .zip with a readme: the same question.
      await page.evaluate(() => document.getElementById('make-out').replaceChildren());
      await giveFiles(page, [archived([['base.sfc', base], ['readme.txt', Buffer.from('My hack.\n')], ['mine.sfc', mine]], 'both.zip')], 'make-files');
      assert.deepEqual((await madeOut(page, '#make-out .ask')).buttons, asked.buttons);

      // One ROM alone is not a pair.
      await page.evaluate(() => document.getElementById('make-out').replaceChildren());
      await giveFiles(page, [given('alone.sfc', base)], 'make-files');
      assert.equal((await madeOut(page, '#make-out .what')).what, '1 ROM was given: give the clean ROM and your hacked ROM together.');
    });

    it('names a known clean dump by its hash, with or without the header, whatever its title says', async () => {
      const site = await serve(path.join(testPage, 'page'));
      const page = await open(`${site.origin}/`);
      const header = makeImage(512, '', 0, 3);
      const changed = Buffer.from(CLEAN);
      changed[100] ^= 1;
      const cases = [
        ['clean.sfc', CLEAN, 'expanded', 'Test image (World), the known clean dump, without its header'],
        ['clean.smc', Buffer.concat([header, CLEAN]), 'expanded', 'Test image (World), the known clean dump'],
        ['one byte off.sfc', changed, 'warning', 'EarthBound version 2, a bad dump, without its header'],
        ['same CRC32.sfc', sameCrc32(CLEAN, 100), 'warning', 'EarthBound version 2, a bad dump, without its header'],
      ];
      await giveFiles(page, cases.map(([file, data]) => given(file, data)));
      const rows = await waitResults(page, cases.length);
      cases.forEach(([file, , outcome, what], i) => {
        assert.equal(rows[i].outcome, outcome, file);
        assert.equal(rows[i].what, what, file);
      });
      assert.equal(await status(page), '2 expanded, 2 expanded with a warning.');
    });

    // A hack's patch and its image given together, or the patch after it: a
    // row of its own for the patched image, in the form the patch names,
    // above the image's, which is a second choice under it.
    it('applies a BPS, a UPS and an IPS patch to the form of the image each was made for', async () => {
      const page = await open();
      // A BPS made for the expanded image behind a header of zeros, given with the image without it.
      const image = makeImage(BARE, M2, HEADERLESS_TITLE, 11);
      const source = nativeRun('base.smc', withHeader(image)).after;
      const target = Buffer.concat([source, makeImage(1000, '', 0, 12)]);
      makeImage(300, '', 0, 13).copy(target, 0x8000);
      await giveFiles(page, [given('base.sfc', image), given('hack.bps', bps(source, target))]);
      let rows = await waitResults(page, 2);
      assert.deepEqual([rows[0].name, rows[0].outcome, rows[0].badge, rows[0].form, rows[0].buttons], ['hack.smc', 'patched', '✓Patched', 'smc', ['Download']]);
      assert.equal(rows[0].what, 'Mother 2, not a known clean dump, expanded, with a blank header: patched with hack.bps; the result matches the checksum in the patch.');
      assert.deepEqual((await details(page, 'hack.smc')).hashes, { ...sumsOf('The result .smc', target), ...sumsOf('The result .sfc', target.subarray(512)) });
      assert.equal(await status(page), '1 expanded, 1 patched.');
      // The unpatched ROM under it, and not in "Download all": one result, no button for all.
      assert.deepEqual([rows[1].name, rows[1].base], ['base.sfc', 'The ROM the patch went on, expanded but not patched:']);
      assert.equal(await page.evaluate(() => document.getElementById('download-all').hidden), true);
      await click(page, 'Download', 'hack.smc');
      assert.ok((await browser.download('hack.smc')).equals(target), 'the BPS target, byte for byte');
      await setForm(page, 0, 'sfc');
      await click(page, 'Download', 'hack.smc');
      assert.ok((await browser.download('hack.sfc')).equals(target.subarray(512)));
      await switchTo(page, 'ja');
      assert.equal((await results(page))[0].what, 'hack.bpsをMOTHER2（既知のクリーンダンプではありません）に当てました（拡張済み・空のヘッダー付き）。パッチに記録されたチェックサムと一致しました。');
      await switchTo(page, 'en');
      await clear(page);

      // A UPS made for the image without its header and not expanded, given after the image with a header of its own.
      const header = makeImage(512, '', 0, 14);
      const plain = Buffer.from(image);
      makeImage(5000, '', 0, 15).copy(plain, 0x20000);
      await giveFiles(page, [given('own header.smc', Buffer.concat([header, image]))]);
      await waitResults(page, 1);
      await giveFiles(page, [given('fix.ups', ups(image, plain))]);
      rows = await waitResults(page, 2);
      assert.deepEqual([rows[0].name, rows[0].outcome, rows[0].form], ['fix.sfc', 'patched', 'sfc']);
      assert.equal(rows[0].what, 'Mother 2, not a known clean dump, not expanded, without its header: patched with fix.ups; the result matches the checksum in the patch.');
      await click(page, 'Download', 'fix.sfc');
      assert.ok((await browser.download('fix.sfc')).equals(plain), 'the UPS target, byte for byte');
      await clear(page);

      // An IPS (a record, a run, a record that grows the file) whose records cannot tell the header's form:
      // both offered, the ROM as it came first, each with its CRC32 in that form and the other's.
      const eb = makeImage(USUAL, EB, TITLE, 16);
      const expanded = nativeRun('eb.smc', eb).after;
      const records = [[0x10200, makeImage(700, '', 0, 17)], [0x300000, 4000, 0xea], [expanded.length - 100, makeImage(400, '', 0, 18)]];
      await giveFiles(page, [given('tr.ips', ips(records)), given('eb.smc', eb)]);
      rows = await waitResults(page, 3);
      const headed = ipsApplied(expanded, records);
      const bare = ipsApplied(expanded.subarray(512), records);
      assert.deepEqual(rows.map((row) => [row.name, row.outcome, row.form, row.buttons]), [['tr (as given).smc', 'patched', 'smc', ['Download']],
        ['tr (other header).smc', 'patched', 'smc', ['Download']], ['eb.smc', 'expanded', 'smc', ['Download']]]);
      const undecided = (form, crc, other) => `EarthBound, not a known clean dump: patched with tr.ips as if made for the ROM expanded, ${form}, `
        + `since the patch does not say which form it is for; this result's CRC32 is ${crc}, the other's ${other}: keep the one the hack's readme names.`;
      assert.equal(rows[0].what, undecided('with its header', crc32(headed), crc32(bare)));
      assert.equal(rows[1].what, undecided('without its header', crc32(bare), crc32(headed)));
      await click(page, 'Download', 'tr (as given).smc');
      assert.ok((await browser.download('tr (as given).smc')).equals(headed), 'the IPS on the image as it came');
      // The other header form of a result is the same result with its header cut off, or put back.
      await setForm(page, 0, 'sfc');
      await click(page, 'Download', 'tr (as given).smc');
      assert.ok((await browser.download('tr (as given).sfc')).equals(headed.subarray(512)));
      await setForm(page, 1, 'sfc');
      await click(page, 'Download', 'tr (other header).smc');
      assert.ok((await browser.download('tr (other header).sfc')).equals(bare), 'the IPS on the image without its header');
    });

    // An EBP: an IPS with the hack's metadata after "EOF", as JSON. Its
    // title, author and description on the row as plain text, however they
    // look like markup, the long one cut; damaged JSON leaves the row
    // without them, the records applied all the same.
    it('applies an EBP and shows its title, author and description as plain text, in English and Japanese', async () => {
      const page = await open();
      const eb = makeImage(USUAL, EB, TITLE, 41);
      const expanded = nativeRun('eb.smc', eb).after;
      const records = [[0x10200, makeImage(300, '', 0, 42)], [0x300000, 2000, 0x5a]];
      const title = '<b>Mother</b> <img src=x onerror="window.hacked=1">';
      const description = `Line one\nLine two <script>window.hacked=1</script> ${'and more '.repeat(60)}`;
      const json = JSON.stringify({ patcher: 'EBPatcher', title, author: 'A & B <i>', description });
      await giveFiles(page, [given('eb.smc', eb), given('hack.ebp', Buffer.concat([ips(records), Buffer.from(json)]))]);
      // Records on random bytes fit either header form: both offered, each with the hack's words.
      const rows = await waitResults(page, 3);
      const patched = ipsApplied(expanded, records);
      assert.deepEqual(rows.map((row) => [row.name, row.outcome]), [['hack (as given).smc', 'patched'], ['hack (other header).smc', 'patched'], ['eb.smc', 'expanded']]);
      assert.match(rows[0].what, /^EarthBound, not a known clean dump: patched with hack\.ebp as if made for the ROM expanded, with its header,/);
      const hack = (n = 0) => page.evaluate((n) => {
        const node = document.querySelectorAll('#results > li')[n].querySelector('.hack');
        return node && { tags: [...node.querySelectorAll('*')].map((one) => one.tagName.toLowerCase()), title: node.querySelector('strong').textContent,
          author: node.querySelector('.author').textContent, description: node.querySelector('.description').textContent, hacked: window.hacked ?? null };
      }, n);
      const shown = await hack();
      assert.deepEqual(shown.tags, ['p', 'strong', 'span', 'p'], 'no element of the patch\'s own');
      assert.deepEqual([shown.title, shown.author, shown.hacked], [title, 'by A & B <i>', null]);
      assert.ok(shown.description.startsWith('Line one Line two <script>window.hacked=1</script> and more'), shown.description);
      assert.ok(shown.description.endsWith('…') && [...shown.description].length <= 200, `cut: ${shown.description.length}`);
      assert.deepEqual(await hack(1), shown);
      await click(page, 'Download', 'hack (as given).smc');
      assert.ok((await browser.download('hack (as given).smc')).equals(patched), 'the EBP\'s records, applied');
      await switchTo(page, 'ja');
      assert.equal((await hack()).author, '作者：A & B <i>');
      await switchTo(page, 'en');
      await clear(page);

      // JSON cut short: no metadata, and the records applied.
      await giveFiles(page, [given('eb.smc', eb), given('cut.ebp', Buffer.concat([ips(records), Buffer.from(json.slice(0, 40))]))]);
      const again = await waitResults(page, 3);
      assert.deepEqual([again[0].name, again[0].outcome], ['cut (as given).smc', 'patched']);
      assert.equal(await hack(), null);
      await click(page, 'Download', 'cut (as given).smc');
      assert.ok((await browser.download('cut (as given).smc')).equals(patched));
    });

    // One IPS given with several images and naming none: on the last one, and the row says so; never on the others.
    it('puts an IPS given with several ROMs and no evidence on the last one given, and says so', async () => {
      const page = await open();
      const full = makeImage(FULL, EB, TITLE, 31);
      const eb = makeImage(USUAL, EB, TITLE, 32);
      const records = [[0x10200, makeImage(700, '', 0, 33)], [0x300000, 4000, 0xea]];
      await giveFiles(page, [given('full.smc', full), given('eb.smc', eb), given('tr.ips', ips(records))]);
      const rows = await waitResults(page, 4);
      assert.deepEqual(rows.map((row) => [row.name, row.outcome]), [['full.smc', 'full'],
        ['tr (as given).smc', 'patched'], ['tr (other header).smc', 'patched'], ['eb.smc', 'expanded']]);
      assert.match(rows[1].what, / Nothing said which of the ROMs given it is for: it went on the last one, eb\.smc\.$/);
      await click(page, 'Download', 'tr (as given).smc');
      assert.ok((await browser.download('tr (as given).smc')).equals(ipsApplied(nativeResult(eb), records)), 'the image expanded, then patched');
      assert.equal(await status(page), '1 expanded, 2 patched, 1 already expanded. 1 downloaded.');
    });

    // A hack as it ships, with a ROM of cartridge-like bytes (runs of zeros and 0xFF).
    const shapedImage = (size, title, offset, seed) => {
      const data = shaped(size, seed);
      data.write(title, offset, 'latin1');
      return data;
    };
    const zipped = (name, files) => given(name, zipOf(files.map(([file, data]) => ({ name: file, data }))));

    it('applies a hack\'s .zip with its readme to a headered ROM, and an IPS for the headerless expanded ROM to a headered one', async () => {
      const page = await open();
      const rom = shapedImage(USUAL, EB, TITLE, 51);
      const bareExpanded = nativeResult(rom).subarray(512);
      // A BPS for the headerless expanded ROM, in the hack's .zip beside its readme.
      const target = modded(bareExpanded, 40, 52);
      const readme = `Cool Hack v1.0\r\nApply to EarthBound. Result CRC32: ${crc32(target).toLowerCase()}\r\n`;
      await giveFiles(page, [given('EarthBound.smc', rom), zipped('Cool Hack v1.0.zip', [['Cool Hack/readme.txt', Buffer.from(readme)], ['Cool Hack/cool.bps', bps(bareExpanded, target)]])]);
      let rows = await waitResults(page, 2);
      assert.deepEqual(rows.map((row) => [row.name, row.outcome, row.form, row.focused]), [['Cool Hack v1.0.sfc', 'patched', 'sfc', true], ['EarthBound.smc', 'expanded', 'smc', false]]);
      assert.equal(rows[0].what, 'EarthBound, not a known clean dump, expanded, without its header: patched with cool.bps; the result matches the checksum in the patch.');
      await click(page, 'Download', 'Cool Hack v1.0.sfc');
      assert.ok((await browser.download('Cool Hack v1.0.sfc')).equals(target));
      await clear(page);

      // An IPS made by comparing, for the headerless expanded ROM: its records find the form.
      const hack = modded(bareExpanded, 150, 53);
      await giveFiles(page, [given('EarthBound.smc', rom), given('hack.ips', compared(bareExpanded, hack))]);
      rows = await waitResults(page, 2);
      assert.deepEqual(rows.map((row) => [row.name, row.outcome, row.form]), [['hack.smc', 'patched', 'smc'], ['EarthBound.smc', 'expanded', 'smc']]);
      assert.equal(rows[0].what, 'EarthBound, not a known clean dump, expanded, without its header: patched with hack.ips, whose records fit this form of the ROM and not the other.');
      await setForm(page, 0, 'sfc');
      await click(page, 'Download', 'hack.smc');
      assert.ok((await browser.download('hack.sfc')).equals(hack), 'the IPS on the headerless expanded ROM');
      await setForm(page, 0, 'smc');
      await click(page, 'Download', 'hack.smc');
      assert.ok((await browser.download('hack.smc')).equals(Buffer.concat([rom.subarray(0, 512), hack])), 'with the ROM\'s own header put back');
      await clear(page);

      // Two records, too few to tell: the readme in its .zip names the result's SHA-1.
      const fix = Buffer.from(bareExpanded);
      fix.write('FIXED', 0x10000, 'latin1');
      fix.write('AGAIN', 0x2f0000, 'latin1');
      await giveFiles(page, [zipped('Tiny Fix.zip', [['fix.ips', compared(bareExpanded, fix)], ['README', Buffer.from(`SHA-1 of the patched ROM: 0x${sha1(fix)}\n`)]]),
        given('EarthBound.smc', rom)]);
      rows = await waitResults(page, 2);
      assert.deepEqual(rows.map((row) => [row.name, row.outcome, row.focused]), [['Tiny Fix.smc', 'patched', true], ['EarthBound.smc', 'expanded', false]]);
      assert.equal(rows[0].what, "EarthBound, not a known clean dump, expanded, without its header: patched with fix.ips; the hack's readme names a checksum or size of this form.");
      await setForm(page, 0, 'sfc');
      await click(page, 'Download', 'Tiny Fix.smc');
      assert.ok((await browser.download('Tiny Fix.sfc')).equals(fix));
    });

    it('applies two BPS in sequence in one row, a patch given before its ROM once it comes, and a BPS to a ROM whose title it changed', async () => {
      const page = await open();
      const image = makeImage(BARE, M2, HEADERLESS_TITLE, 61);
      const expanded = nativeResult(withHeader(image)).subarray(512);
      const translated = Buffer.from(expanded);
      translated.write('TRANSLATED', 0x20000, 'latin1');
      const hacked = Buffer.from(translated);
      hacked.write('HACKED ON IT', 0x30000, 'latin1');
      // The hack on the translation given first, the translation after it.
      await giveFiles(page, [given('hack.bps', bps(translated, hacked)), given('base.sfc', image), given('translation.bps', bps(expanded, translated))]);
      let rows = await waitResults(page, 2);
      assert.deepEqual(rows.map((row) => [row.name, row.outcome]), [['hack.sfc', 'patched'], ['base.sfc', 'expanded']]);
      assert.equal(rows[0].what, 'Mother 2, not a known clean dump, expanded, without its header: patched with translation.bps, then hack.bps; the result matches the checksum in the patch.');
      await click(page, 'Download', 'hack.sfc');
      assert.ok((await browser.download('hack.sfc')).equals(hacked), 'both patches, in their order');
      await switchTo(page, 'ja');
      assert.match((await results(page))[0].what, /translation\.bps、続けてhack\.bps/);
      await switchTo(page, 'en');
      await clear(page);

      // A patch alone waits; its ROM given after it, it is applied.
      await giveFiles(page, [given('later.bps', bps(expanded, translated))]);
      rows = await waitResults(page, 1);
      assert.deepEqual([rows[0].name, rows[0].outcome, rows[0].what], ['later.bps', 'patch', 'A patch: give the page its ROM, and it is applied to it.']);
      await giveFiles(page, [given('base.sfc', image)]);
      rows = await waitResults(page, 2);
      assert.deepEqual(rows.map((row) => [row.name, row.outcome, row.focused]), [['later.sfc', 'patched', true], ['base.sfc', 'expanded', false]]);
      await clear(page);

      // A ROM whose title the translation changed: the tool does not know it, the BPS names it exactly.
      const retitled = Buffer.from(withHeader(translated));
      retitled.write('SOME OTHER GAME', TITLE, 'latin1');
      const fixed = Buffer.from(retitled);
      fixed.write('FIXED', 0x40000, 'latin1');
      await giveFiles(page, [given('translated.smc', retitled), given('fix.bps', bps(retitled, fixed))]);
      rows = await waitResults(page, 2);
      assert.deepEqual(rows.map((row) => [row.name, row.outcome]), [['fix.smc', 'patched'], ['translated.smc', 'unknown']]);
      assert.equal(rows[0].what, 'A ROM whose title the page does not know, expanded, with a blank header: patched with fix.bps, which names this very file by its size and CRC32.');
      await click(page, 'Download', 'fix.smc');
      assert.ok((await browser.download('fix.smc')).equals(fixed));
    });

    it('puts the patched row first, in focus and in view at 320 px, with the unpatched ROM under it', async () => {
      const page = await open();
      await page.setViewport({ width: 320, height: 640 });
      try {
        const roms = [1, 2, 3].map((k) => makeImage(USUAL, M2, TITLE, 70 + k));
        const last = nativeResult(roms[2]);
        const target = Buffer.from(last);
        target.write('PATCHED', 0x8000, 'latin1');
        // A ROM of the patch's name: the patched row takes another, as no two rows carry one name.
        await giveFiles(page, [...roms.map((rom, k) => given(k ? `rom ${k}.smc` : 'hack.smc', rom)), given('hack.bps', bps(last, target))]);
        const rows = await waitResults(page, 4);
        assert.deepEqual(rows.map((row) => [row.name, row.focused]), [['hack.smc', false], ['rom 1.smc', false], ['hack (2).smc', true], ['rom 2.smc', false]]);
        const seen = await page.evaluate(() => {
          const item = document.activeElement.closest('li');
          const box = item.getBoundingClientRect();
          return box.top >= 0 && box.top < window.innerHeight && item.querySelector('.file').textContent;
        });
        assert.equal(seen, 'hack (2).smc', 'the patched row in view');
        assert.equal(rows[3].base, 'The ROM the patch went on, expanded but not patched:');
      } finally {
        await page.setViewport({ width: 1280, height: 800 });
      }
    });

    // A ROM given with its patch is drawn in the same go as the patched row
    // above it, or the refusal beside it: it does not show alone first, then
    // jump down a row.
    it('draws a ROM given with its patch, in a file or a .zip, together with the patched row or the refusal', async () => {
      const page = await open();
      const { rom, target, patch } = hacked(81, 'PATCHED');
      const other = bps(nativeResult(makeImage(USUAL, M2, TITLE, 82)), target);
      // The patcher's calls with a ROM in them.
      await page.evaluate(() => {
        const Real = Worker;
        window.Worker = function Worker(url) {
          const worker = new Real(url);
          const send = worker.postMessage.bind(worker);
          worker.postMessage = (data, moved) => {
            if (Array.isArray(data) && data[0]) window.onRom++;
            send(data, moved);
          };
          return worker;
        };
      });
      // Applied once, whether while the ROM's checksums are worked out or after; a refusal's calls are not counted.
      for (const [label, patchFile, drawnWith, rows, calls] of [
        ['a patch', given('hack.bps', patch), ['patched', 'expanded'], [['patched', true], ['expanded', false]], 1],
        ['a .zip', given('hack.zip', zipOf([{ name: 'hack/hack.bps', data: patch }])), ['patched', 'expanded'], [['patched', true], ['expanded', false]], 1],
        ['a patch for another ROM', given('other.bps', other), ['expanded', 'failed'], [['expanded', true], ['failed', false]], null],
      ]) {
        // The rows there when the ROM's row is first drawn.
        await page.evaluate(() => {
          window.onRom = 0;
          window.drawnWith = new Promise((resolve) => {
            const observer = new MutationObserver(() => {
              if (!document.querySelector('#results > li[data-outcome="expanded"]')) return;
              observer.disconnect();
              resolve([...document.querySelectorAll('#results > li')].map((item) => item.dataset.outcome));
            });
            observer.observe(document.getElementById('results'), { subtree: true, childList: true, attributes: true });
          });
        });
        await giveFiles(page, [given('rom.smc', rom), patchFile]);
        const shown = await waitResults(page, 2);
        assert.deepEqual(await page.evaluate(() => window.drawnWith), drawnWith, label);
        assert.deepEqual(shown.map((row) => [row.outcome, row.focused]), rows, label);
        if (calls !== null) assert.equal(await page.evaluate(() => window.onRom), calls, label);
        await clear(page);
      }
    });

    // Starting a worker takes tens of ms in some browsers: the patcher's is
    // started while files are dragged over the page, and takes the patch
    // dropped then.
    it('starts its patcher while files are dragged in, not for other drags, and patches with it', async () => {
      const page = await open();
      const { rom, patch } = hacked(83, 'DRAGGED');
      const workers = await page.evaluate(async () => {
        const Real = Worker;
        window.started = 0;
        window.Worker = function Worker(url) {
          window.started++;
          return new Real(url);
        };
        const drag = (type, data) => document.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
        // Once the page's handlers and what they started are done.
        const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
        const text = new DataTransfer();
        text.setData('text/plain', 'words');
        drag('dragenter', text);
        drag('dragleave', text);
        await settled();
        const counts = [window.started];
        const files = new DataTransfer();
        files.items.add(new File(['x'], 'hack.bps'));
        drag('dragenter', files);
        drag('dragleave', files);
        await settled();
        counts.push(window.started);
        return counts;
      });
      assert.deepEqual(workers, [0, 1], 'none for a drag of words, one for files');
      await giveFiles(page, [given('rom.smc', rom), given('hack.bps', patch)]);
      const rows = await waitResults(page, 2);
      assert.equal(rows[0].outcome, 'patched');
      assert.equal(await page.evaluate(() => window.started), 1, 'the patch applied in the worker started for the drag');
    });

    // More files given while a patch is being applied: the patcher's worker,
    // ended a while after its last patch, is not ended under this one. The
    // worker holds its answer back until that while has run out.
    it('goes on with a patch being applied when more files come meanwhile', async () => {
      const page = await open();
      await page.evaluate(() => {
        const make = URL.createObjectURL;
        URL.createObjectURL = (blob) => make(blob.type !== 'text/javascript' ? blob : new Blob([`{
          const post = self.postMessage.bind(self);
          let held = null;
          let go = false;
          self.postMessage = (data, moved) => (Array.isArray(data) && !go ? (held = [data, moved]) : post(data, moved));
          self.addEventListener('message', (event) => {
            if (event.data !== 'go') return;
            event.stopImmediatePropagation();
            go = true;
            if (held) post(...held);
          });
        }`, blob], { type: blob.type }));
        const Real = Worker;
        window.Worker = function Worker(url) {
          const worker = new Real(url);
          const send = worker.postMessage.bind(worker);
          worker.postMessage = (data, moved) => {
            if (Array.isArray(data)) window.calling = worker;
            send(data, moved);
          };
          return worker;
        };
        // The page's waits of a second or more, counted as they end.
        const set = window.setTimeout;
        window.waited = 0;
        window.setTimeout = (run, ms, ...rest) => set(ms < 1000 ? run : () => {
          run();
          window.waited++;
        }, ms, ...rest);
      });
      const make = (seed) => {
        const { rom, patch } = hacked(seed, `PATCH ${seed}`);
        return [given(`rom ${seed}.smc`, rom), given(`hack ${seed}.bps`, patch)];
      };
      await giveFiles(page, make(84));
      await page.waitForFunction(() => Boolean(window.calling));
      await giveFiles(page, make(85));
      await page.waitForFunction(() => window.waited > 0);
      await page.evaluate(() => window.calling.postMessage('go'));
      const rows = await waitResults(page, 4);
      assert.deepEqual(rows.map((row) => [row.name, row.outcome]), [['hack 84.smc', 'patched'], ['rom 84.smc', 'expanded'], ['hack 85.smc', 'patched'], ['rom 85.smc', 'expanded']]);
    });

    // A BPS made for the expanded image without its header: its result kept
    // behind a header of zeros, which the .smc download is, with the patch's
    // target after it.
    it('puts a header of zeros in front of a result patched on the image without its header', async () => {
      const page = await open();
      const image = makeImage(BARE, M2, HEADERLESS_TITLE, 41);
      const source = nativeRun('base.smc', withHeader(image)).after.subarray(512);
      const target = Buffer.from(source);
      makeImage(65536, '', 0, 42).copy(target, 0x300000);
      await giveFiles(page, [given('base.sfc', image), given('hack.bps', bps(source, target))]);
      const rows = await waitResults(page, 2);
      assert.deepEqual([rows[0].name, rows[0].outcome, rows[0].form], ['hack.sfc', 'patched', 'sfc']);
      await click(page, 'Download', 'hack.sfc');
      assert.ok((await browser.download('hack.sfc')).equals(target), 'the BPS target, byte for byte');
      await setForm(page, 0, 'smc');
      await click(page, 'Download', 'hack.sfc');
      assert.ok((await browser.download('hack.smc')).equals(Buffer.concat([Buffer.alloc(512), target])), 'the target behind a header of zeros');
    });

    // The tool's writes to the image refused inside the page (no browser
    // refuses them on its own): the row reads the tool's last line.
    it('says a failed expansion failed, from the tool\'s last line', async () => {
      const page = await open();
      await page.evaluate(() => {
        const real = createTovrast;
        createTovrast = async (options) => {
          const tool = await real(options);
          const main = tool.callMain;
          tool.callMain = (args) => {
            const { write } = tool.FS;
            tool.FS.write = (stream, ...rest) => {
              if (stream.path === `/run/${args[0]}`) throw new tool.FS.ErrnoError(51);
              return write(stream, ...rest);
            };
            try {
              return main(args);
            } finally {
              tool.FS.write = write;
            }
          };
          return tool;
        };
      });
      await giveFiles(page, [given('eb.smc', makeImage(USUAL, EB))]);
      const [row] = await waitResults(page, 1);
      assert.deepEqual([row.outcome, row.what, row.buttons], ['failed', 'Recognised as EarthBound, but the fill could not be written; nothing was saved.', []]);
      const lines = row.lines.split('\n');
      assert.deepEqual([lines[0], lines.at(-1)], ['EarthBound ROM loaded. Expanding.', 'Unable to expand eb.smc!']);
    });

    it('refuses a patch for another base, naming what it wants, and a hostile one, and goes on', async () => {
      const site = await new Server(path.join(testPage, 'page')).start();
      try {
        const page = await open(`${site.origin}/`);
        const image = given('base.sfc', makeImage(BARE, M2, HEADERLESS_TITLE, 21));
        const other = makeImage(FULL, EB, TITLE, 22);
        // Made for the known clean dump, expanded and without its header.
        const clean = nativeRun('clean.smc', withHeader(CLEAN)).after.subarray(512);
        const hostile = bps(makeImage(BARE, M2, HEADERLESS_TITLE, 21), Buffer.alloc(BARE), [[2, 16, ...number(2 ** 32)]]);
        await giveFiles(page, [image, given('other.bps', bps(other, other.subarray(0, 1000))), given('clean.bps', bps(clean, clean.subarray(0, 1000))),
          given('hostile.bps', hostile)]);
        const rows = await waitResults(page, 4);
        assert.deepEqual(rows.slice(1).map((row) => [row.outcome, row.buttons]), [['failed', []], ['failed', []], ['failed', []]]);
        assert.equal(rows[1].what, `This patch is for a file of 4,194,816 bytes with CRC32 ${crc32(other)}, and no form of your Mother 2 matches it.`);
        assert.equal(rows[1].meaning, `The patcher's own words: made for a file of 4,194,816 bytes, CRC32 ${crc32(other)}`);
        assert.equal(rows[2].what, `This patch is for Test image (World), expanded, without its header, 4,194,304 bytes with CRC32 ${crc32(clean)}, `
          + 'and no form of your Mother 2 matches it.');
        assert.equal(rows[3].what, 'hostile.bps was not applied: the patch file is damaged.');
        assert.equal(rows[3].meaning, "The patcher's own words: the patch file is damaged (it points past the end of a file)");
        assert.equal(await status(page), '1 expanded, 3 failed.');
        // The page goes on.
        await giveFiles(page, [given('next.smc', makeImage(USUAL, EB))]);
        assert.equal((await waitResults(page, 5))[4].outcome, 'expanded');
      } finally {
        await site.stop();
      }
    });

    // One patch given, for a size only one form of the ROM has: the applier
    // checks that form's CRC32, and the row says what the patch wants all the same.
    it('refuses a lone patch for another base of the size of one form, naming what it wants', async () => {
      const page = await open();
      const other = makeImage(FULL, EB, TITLE, 23);
      await giveFiles(page, [given('base.sfc', makeImage(BARE, M2, HEADERLESS_TITLE, 24)), given('other.bps', bps(other, other.subarray(0, 1000)))]);
      const rows = await waitResults(page, 2);
      assert.deepEqual(rows.map((row) => [row.outcome, row.buttons.length > 0]), [['expanded', true], ['failed', false]]);
      assert.equal(rows[1].what, `This patch is for a file of 4,194,816 bytes with CRC32 ${crc32(other)}, and no form of your Mother 2 matches it.`);
      assert.equal(rows[1].meaning, `The patcher's own words: made for a file of 4,194,816 bytes, CRC32 ${crc32(other)}`);
    });

    // A UPS or BPS for the ROM, damaged in the size it names for its result:
    // refused by its own checksum before the patcher's memory grows for that
    // size. The patcher's worker made to say how large its memory grew.
    it('refuses a damaged UPS or BPS naming a huge result before making room for it', async () => {
      const page = await open();
      await page.evaluate(() => {
        const make = URL.createObjectURL;
        URL.createObjectURL = (blob) => make(blob.type !== 'text/javascript' ? blob : new Blob([`{
          const grow = WebAssembly.Memory.prototype.grow;
          let most = 0;
          WebAssembly.Memory.prototype.grow = function (pages) {
            const was = grow.call(this, pages);
            most = Math.max(most, this.buffer.byteLength);
            return was;
          };
          const post = self.postMessage.bind(self);
          self.postMessage = (data, moved) => post(Array.isArray(data) ? [...data, most] : data, moved);
        }`, blob], { type: blob.type }));
        const Real = Worker;
        window.Worker = function Worker(url) {
          const worker = new Real(url);
          worker.addEventListener('message', ({ data }) => {
            if (Array.isArray(data)) window.grewTo = data.at(-1);
          });
          return worker;
        };
      });
      const image = makeImage(USUAL, EB, TITLE, 25);
      const expanded = nativeRun('eb.smc', image).after;
      const target = Buffer.from(expanded);
      target.fill(0x41, 0x300000, 0x300100);
      for (const [name, made] of [['huge.bps', bps(expanded, target)], ['huge.ups', ups(expanded, target)]]) {
        // The target's size, the second number after the magic, made 60 MiB.
        const sizes = Buffer.from([...number(expanded.length), ...number(target.length)]);
        assert.ok(made.subarray(4, 4 + sizes.length).equals(sizes));
        const damaged = Buffer.concat([made.subarray(0, 4), Buffer.from([...number(expanded.length), ...number(60 << 20)]), made.subarray(4 + sizes.length)]);
        await page.evaluate(() => { window.grewTo = 0; });
        await giveFiles(page, [given('eb.smc', image), given(name, damaged)]);
        const rows = await waitResults(page, 2);
        assert.deepEqual(rows.map((row) => row.outcome), ['expanded', 'failed']);
        assert.equal(rows[1].what, `${name} was not applied: the patch file is damaged.`);
        assert.equal(rows[1].meaning, "The patcher's own words: the patch file is damaged (its own checksum does not match)");
        const grewTo = await page.evaluate(() => window.grewTo);
        assert.ok(grewTo > 0 && grewTo < 32 << 20, `${name}: the patcher's memory grew to ${grewTo} bytes`);
        await clear(page);
      }
    });

    // An IPS whose records cannot tell the header's form: each row names both
    // forms' CRC32, and its details are hashed only once opened.
    it('hashes an undecided IPS\'s results only when their details are opened', async () => {
      const page = await open();
      const eb = makeImage(USUAL, EB, TITLE, 26);
      const expanded = nativeRun('eb.smc', eb).after;
      const records = [[0x10200, makeImage(600, '', 0, 27)], [0x300000, 3000, 0xe1]];
      await giveFiles(page, [given('eb.smc', eb), given('tr.ips', ips(records))]);
      const rows = await waitResults(page, 3);
      assert.deepEqual(rows.map((row) => [row.name, row.outcome]), [['tr (as given).smc', 'patched'], ['tr (other header).smc', 'patched'], ['eb.smc', 'expanded']]);
      const state = () => page.evaluate(() => [...document.querySelectorAll('#results > li')].slice(0, 2)
        .map((item) => [item.querySelector('details').open, item.querySelector('details').dataset.hashed]));
      assert.deepEqual(await state(), [[false, 'not yet'], [false, 'not yet']]);
      const headed = ipsApplied(expanded, records);
      assert.deepEqual((await details(page, 'tr (as given).smc')).hashes, { ...sumsOf('The result .smc', headed), ...sumsOf('The result .sfc', headed.subarray(512)) });
      assert.deepEqual((await state())[1], [false, 'not yet']);
    });

    // An IPS of 8-byte runs each filling the same 64 KiB, 63 MiB of them,
    // given with its ROM to the page opened from disk: refused as damaged
    // while a timer of the page's keeps time and the browser stays under
    // 1 GB (a browser of its own, holding nothing of the other tests); then
    // the next ROM and its patch.
    it('refuses an IPS that writes the same bytes over and over, answering all the while, from disk too', async (t) => {
      const own = await new Browser(name).launch();
      try {
        const page = await open(`file://${SINGLE}`, own);
        const run = ips([[0, 0xffff, 0x77]]).subarray(5, 13);
        const flood = Buffer.concat([Buffer.from('PATCH'), Buffer.alloc(63 * 1048576 - 8).fill(run), Buffer.from('EOF')]);
        const files = [given('base.smc', makeImage(USUAL, EB, TITLE, 31)), given('flood.ips', flood)];
        await heartbeat(page);
        const start = own.memory();
        let most = start;
        const sampler = setInterval(() => { most = Math.max(most, own.memory()); }, 100);
        let rows;
        try {
          await giveFiles(page, files);
          rows = await waitResults(page, 2);
        } finally {
          clearInterval(sampler);
        }
        const late = await page.evaluate(() => window.late);
        t.diagnostic(`the page's timer at most ${late.toFixed(0)} ms late; the browser at most ${(most / 1048576).toFixed(0)} MB, from ${(start / 1048576).toFixed(0)} MB`);
        assert.deepEqual(rows.map((row) => row.outcome), ['expanded', 'failed']);
        assert.equal(rows[1].what, 'flood.ips was not applied: the patch file is damaged.');
        assert.equal(rows[1].meaning, "The patcher's own words: the patch file is damaged (it writes the same bytes over and over)");
        assert.ok(late < 500, `the page's timer was ${late} ms late`);
        assert.ok(most < 1024 * 1048576, `the browser held ${most} bytes`);
        const next = makeImage(USUAL, M2, TITLE, 32);
        const records = [[0x8000, makeImage(300, '', 0, 33)]];
        await giveFiles(page, [given('next.smc', next), given('fix.ips', ips(records))]);
        rows = await waitResults(page, 5);
        assert.deepEqual(rows.slice(2).map((row) => [row.name, row.outcome]), [['fix (as given).smc', 'patched'], ['fix (other header).smc', 'patched'], ['next.smc', 'expanded']]);
        await click(page, 'Download', 'fix (as given).smc');
        assert.ok((await own.download('fix (as given).smc')).equals(ipsApplied(nativeResult(next), records)), 'the IPS, applied in its worker');
        await page.close();
      } finally {
        await own.close();
      }
    });

    it('downloads all five results as one .zip, each as the command line has it', async () => {
      const page = await open();
      const files = [
        ['same.smc', makeImage(USUAL, EB), false],
        ['same.smc', makeImage(USUAL + 256, M2), false],
        ['bad.smc', makeImage(USUAL, EB2), false],
        ['bare.sfc', makeImage(BARE, M2, HEADERLESS_TITLE), true],
        ['マザー2 bare.sfc', makeImage(BARE, EB, HEADERLESS_TITLE), true],
        ['full.smc', makeImage(FULL, EB), false],
        ['notes.txt', Buffer.from('not an image\n'), false],
      ];
      await giveFiles(page, files.map(([file, data]) => given(file, data)));
      await waitResults(page, files.length);
      // The third in the other form; the two of the same name in one folder of the zip.
      await setForm(page, 2, 'sfc');
      assert.equal(await status(page), '4 expanded, 1 expanded with a warning, 1 already expanded, 1 not recognised.');
      await click(page, 'Download all 5 (.zip)');
      const zip = 'expanded images (5).zip';
      const inside = unzip(await browser.download(zip));
      const want = {
        'same (expanded).smc': nativeResult(files[0][1]),
        'same (expanded 2).smc': nativeResult(files[1][1]),
        'bad (expanded).sfc': nativeResult(files[2][1]).subarray(512),
        'bare (expanded).sfc': nativeResult(withHeader(files[3][1])).subarray(512),
        'マザー2 bare (expanded).sfc': nativeResult(withHeader(files[4][1])).subarray(512),
      };
      assert.deepEqual(Object.keys(inside).sort(), Object.keys(want).sort());
      for (const [file, data] of Object.entries(want)) assert.ok(inside[file].equals(data), `${file} in the zip`);
      assert.deepEqual(fs.readdirSync(browser.downloads), [], 'one download, nothing else');
      const rows = await results(page);
      assert.equal(rows[1].done, `Download started: ${zip}, with this result as same (expanded 2).smc. The original is unchanged.`);
      assert.deepEqual(rows[1].buttons, ['Download again'], 'the row keeps its own download');
      assert.equal(await status(page), '4 expanded, 1 expanded with a warning, 1 already expanded, 1 not recognised. 5 downloaded.');
    });

    it('opens a .zip and works on each image in it as if given alone; a .zip with none, or cut short, says so', async () => {
      const page = await open();
      const images = [['roms/earthbound.smc', makeImage(USUAL, EB)], ['マザー2.sfc', makeImage(BARE, M2, HEADERLESS_TITLE)]];
      // Deflated and stored, as archivers make them, a readme between.
      const hacks = archived([images[0], ['readme.txt', Buffer.from('Apply the patch.\n')], images[1]], 'hacks.zip');
      const none = archived([['readme.txt', Buffer.from('No image here.\n')]], 'notes.zip');
      const cut = path.join(folder(), 'cut.zip');
      fs.writeFileSync(cut, fs.readFileSync(hacks).subarray(0, 100000));
      // An empty zip under a name that does not say so, as a download without its extension.
      const empty = given('empty', Buffer.from([0x50, 0x4b, 5, 6, ...Buffer.alloc(18)]));
      // The most the page reads, deflated, and one byte more: the zip itself far smaller.
      const large = path.join(folder(), 'large.zip');
      const made = spawnSync('python3', ['-c', `import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('limit.smc', bytes(${Limit}))
    z.writestr('over.smc', bytes(${Limit + 1}))`, large]);
      assert.equal(made.status, 0, made.stderr.toString());
      await giveFiles(page, [hacks, none, cut, empty, large]);
      const rows = await waitResults(page, 7);
      assert.deepEqual(rows.map((row) => [row.name, row.outcome, row.what]), [
        ['hacks.zip › roms/earthbound.smc', 'expanded', 'EarthBound, not a known clean dump'],
        ['hacks.zip › マザー2.sfc', 'expanded', 'Mother 2, not a known clean dump, without its header'],
        ['notes.zip', 'unknown', 'A .zip with no ROM in it: give the page the ROM itself.'],
        ['cut.zip', 'failed', rows[3].what],
        ['empty', 'unknown', 'A .zip with no ROM in it: give the page the ROM itself.'],
        ['large.zip › limit.smc', 'unknown', 'Not an EarthBound or Mother 2 ROM, so it was left alone.'],
        ['large.zip › over.smc', 'failed', 'At 64.00 MiB, far larger than any cartridge ROM (the limit here is 64 MiB): not read.'],
      ]);
      assert.match(rows[3].what, /^This \.zip could not be read \(.+\): it may be damaged or cut short\.$/);
      assert.equal(rows[0].lines, nativeRun('earthbound.smc', images[0][1]).lines);
      // Each downloads under its own name, as the command line makes it.
      await click(page, 'Download', 'hacks.zip › roms/earthbound.smc');
      assert.ok((await browser.download('earthbound (expanded).smc')).equals(nativeResult(images[0][1])));
      await click(page, 'Download', 'hacks.zip › マザー2.sfc');
      assert.ok((await browser.download('マザー2 (expanded).sfc')).equals(nativeResult(withHeader(images[1][1])).subarray(512)));
      assert.equal(await status(page), '2 expanded, 3 not recognised, 2 failed. 2 downloaded.');
    });

    // A zip's entries each checked before it is trusted: what cannot be
    // unpacked says so in a row of its own, and the rest is worked on.
    it('names a damaged, a bzip2 and an encrypted entry of a .zip in their own rows, and works on its ROM and its patch', async () => {
      const page = await open();
      const good = makeImage(USUAL, EB, TITLE, 31);
      const records = [[0x10200, makeImage(700, '', 0, 32)]];
      const zip = given('hack.zip', zipOf([
        { name: 'good.smc', data: good },
        { name: 'crc.smc', data: makeImage(USUAL, M2, TITLE, 33), crc: 0x12345678 },
        // A truncated image, once: what the headers say, with the bytes of a whole one.
        { name: 'short.smc', data: makeImage(USUAL, EB, TITLE, 34), size: 1048576 },
        { name: 'bzip2.smc', data: makeImage(USUAL, EB, TITLE, 35), method: 12 },
        { name: 'secret.smc', data: makeImage(USUAL, EB, TITLE, 36), flags: 1 },
        { name: 'readme.txt', data: Buffer.from('Apply hack.bin.\n') },
        // A patch by its first bytes.
        { name: 'hack.bin', data: ips(records) },
      ]));
      await giveFiles(page, [zip]);
      const rows = await waitResults(page, 7);
      const damaged = 'Damaged in the .zip (its CRC32 or size is wrong): not expanded.';
      // The hack's rows first, named after its .zip.
      assert.deepEqual(rows.map((row) => [row.name, row.outcome, row.what]), [
        ['hack (as given).smc', 'patched', rows[0].what],
        ['hack (other header).smc', 'patched', rows[1].what],
        ['hack.zip › good.smc', 'expanded', 'EarthBound, not a known clean dump'],
        ['hack.zip › crc.smc', 'failed', damaged],
        ['hack.zip › short.smc', 'failed', damaged],
        ['hack.zip › bzip2.smc', 'failed', 'Packed with bzip2, which the page cannot unpack: unpack the .zip, then give the page the file.'],
        ['hack.zip › secret.smc', 'failed', 'Encrypted in the .zip: unpack it with its password, then give the page the file.'],
      ]);
      assert.deepEqual(rows.slice(3, 7).map((row) => row.buttons), [[], [], [], []], 'nothing to download from what was not unpacked');
      await click(page, 'Download', 'hack.zip › good.smc');
      assert.ok((await browser.download('good (expanded).smc')).equals(nativeResult(good)));
      await click(page, 'Download', 'hack (as given).smc');
      assert.ok((await browser.download('hack (as given).smc')).equals(ipsApplied(nativeResult(good), records)), 'the zip\'s patch on the zip\'s ROM');
      assert.equal(await status(page), '1 expanded, 2 patched, 4 failed. 2 downloaded.');
      // A zip of two IPS alone, after its ROM: one after the other, in the order of their names, in one row.
      const more = [[0x10300, makeImage(50, '', 0, 44)]];
      await giveFiles(page, [given('patches.zip', zipOf([{ name: 'two', data: ips(more) }, { name: 'one.ips', data: ips(records) }]))]);
      // Above the ROM they went on, under the zip's first patched rows.
      const patched = (await waitResults(page, 9)).slice(2, 4);
      assert.deepEqual(patched.map((row) => [row.name, row.outcome]), [['patches (as given).smc', 'patched'], ['patches (other header).smc', 'patched']]);
      assert.match(patched[0].what, /: patched with one\.ips, then two as if/);
      await click(page, 'Download', 'patches (as given).smc');
      assert.ok((await browser.download('patches (as given).smc')).equals(ipsApplied(ipsApplied(nativeResult(good), records), more)));
    });

    // 20 entries over one 64 MiB stream of zeros in 66 KB, and 9 streams
    // of 32 MiB of their own: the page answers throughout, holds less than
    // 1 GB for the first, and works on the next ROM. A browser of its own,
    // holding nothing of the other tests: what it holds is the bombs' alone
    // (WebKit keeps the suite's: a second session of its driver did not
    // outlive the bombs).
    it('takes zip bombs without stalling or filling the memory, and goes on', async () => {
      const own = name === 'webkit' ? browser : await new Browser(name).launch();
      try {
        const page = await open(undefined, own);
        const zeros = Buffer.alloc(64 * 1024 * 1024);
        const bomb = zipOf(Array.from({ length: 20 }, (_, i) => ({ name: `rom ${i}.smc`, data: zeros, at: i ? 0 : undefined })));
        assert.ok(bomb.length > 60000 && bomb.length < 70000, `${bomb.length} bytes`);
        const nine = zipOf(Array.from({ length: 9 }, (_, i) => ({ name: `rom ${i}.smc`, data: zeros.subarray(0, 32 * 1024 * 1024) })));
        await heartbeat(page);
        let most = 0;
        const sampler = setInterval(() => { most = Math.max(most, own.memory()); }, 100);
        try {
          await giveFiles(page, [given('bomb.zip', bomb)]);
          assert.deepEqual((await waitResults(page, 1)).map((row) => [row.name, row.outcome, row.what]), [
            ['bomb.zip', 'failed', 'This .zip could not be read (two of its files share bytes, as in a zip bomb): it may be damaged or cut short.'],
          ]);
        } finally {
          clearInterval(sampler);
        }
        most = Math.max(most, own.memory());
        assert.ok(most < 1e9, `the browser held ${(most / 1e6).toFixed(0)} MB`);
        // 256 MiB unpacked, each image in turn, the rest not.
        await giveFiles(page, [given('nine.zip', nine)]);
        assert.deepEqual((await waitResults(page, 10)).map((row) => [row.name, row.outcome, row.what]).slice(1), [
          ...[0, 1, 2, 3, 4, 5, 6, 7].map((i) => [`nine.zip › rom ${i}.smc`, 'unknown', 'Not an EarthBound or Mother 2 ROM, so it was left alone.']),
          ['nine.zip › rom 8.smc', 'failed', 'Not unpacked: the .zip would give more than 256 MiB, the most here.'],
        ]);
        const late = await page.evaluate(() => window.late);
        assert.ok(late < 500, `the page answered ${late.toFixed(0)} ms late`);
        const next = makeImage(USUAL, EB, TITLE, 37);
        await giveFiles(page, [given('next.smc', next)]);
        assert.equal((await waitResults(page, 11))[10].outcome, 'expanded');
        await click(page, 'Download', 'next.smc');
        assert.ok((await own.download('next (expanded).smc')).equals(nativeResult(next)));
      } finally {
        if (own !== browser) await own.close();
      }
    });

    it('names a patched image after a patch called CON.ips as Windows can save it', async () => {
      const page = await open();
      const image = makeImage(USUAL, EB, TITLE, 38);
      const patched = ipsApplied(nativeResult(image), [[0x10200, makeImage(100, '', 0, 39)]]);
      await giveFiles(page, [given('base.smc', image), given('CON.bps', bps(nativeResult(image), patched)), given('other.smc', makeImage(USUAL, M2, TITLE, 40))]);
      const rows = await waitResults(page, 3);
      // Shown under the patch's name, saved under one that is no device's.
      assert.deepEqual([rows[0].name, rows[0].outcome], ['CON.smc', 'patched']);
      await click(page, 'Download all 2 (.zip)');
      const inside = unzip(await browser.download('expanded images (2).zip'));
      assert.deepEqual(Object.keys(inside).sort(), ['_CON.smc', 'other (expanded).smc']);
      assert.ok(inside['_CON.smc'].equals(patched));
      await click(page, 'Download again', 'CON.smc');
      assert.ok((await browser.download('_CON.smc')).equals(patched));
    });

    // macOS takes "é" as one character or two for one name, and shows none of a zero-width space.
    it('gives names that differ in their letters\' form or in what cannot be seen one name each in Download all, as bsdtar extracts them', async () => {
      const page = await open();
      const nfc = 'Pok\u00e9mon';
      const files = [[`${nfc}.smc`, makeImage(USUAL, EB, TITLE, 40)], [`${nfc.normalize('NFD')}.smc`, makeImage(USUAL, M2, TITLE, 41)],
        [`Pok\u00e9\u200bmon\ufeff.smc`, makeImage(USUAL, EB, TITLE, 42)], [`POK\u00c9MON.smc`, makeImage(USUAL, M2, TITLE, 43)]];
      await giveMade(page, files);
      await waitResults(page, 4);
      await click(page, 'Download all 4 (.zip)');
      const zip = await browser.download('expanded images (4).zip');
      const want = [`${nfc} (expanded).smc`, `${nfc} (expanded 2).smc`, `${nfc} (expanded 3).smc`, 'POK\u00c9MON (expanded 4).smc'];
      // In the zip as written, each in NFC (libarchive makes names NFC as it extracts them).
      assert.deepEqual(Object.keys(unzip(zip)).sort(), [...want].sort());
      const where = folder();
      fs.writeFileSync(path.join(where, 'all.zip'), zip);
      const out = path.join(where, 'out');
      fs.mkdirSync(out);
      const done = spawnSync('bsdtar', ['-xf', path.join(where, 'all.zip'), '-C', out], { encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8' } });
      assert.equal(done.status, 0, done.stderr);
      assert.deepEqual(fs.readdirSync(out).sort(), [...want].sort());
      want.forEach((file, i) => assert.ok(fs.readFileSync(path.join(out, file)).equals(nativeResult(files[i][1])), file));
    });

    it('saves a name no system takes, or too long for one, under one that fits, in a download and in the zip', async () => {
      const page = await open();
      // The most a Linux name holds, and a path turned around; made in the page, as names from any system.
      const long = `${'a'.repeat(251)}.smc`;
      // The third is the second's name to Windows and macOS, which take no case.
      const files = [[long, makeImage(USUAL, EB)], ['..\\..\\x\u202egpj.smc', makeImage(USUAL, M2)], ['XGPJ.smc', makeImage(USUAL, EB, TITLE, 2)]];
      await giveMade(page, files);
      await waitResults(page, 3);
      const want = {
        [`${'a'.repeat(185)} (expanded).smc`]: nativeRun('x.smc', files[0][1]).after,
        'xgpj (expanded).smc': nativeRun('x.smc', files[1][1]).after,
        'XGPJ (expanded 2).smc': nativeRun('x.smc', files[2][1]).after,
      };
      await click(page, 'Download all 3 (.zip)');
      const inside = unzip(await browser.download('expanded images (3).zip'));
      assert.deepEqual(Object.keys(inside).sort(), Object.keys(want).sort());
      for (const [file, data] of Object.entries(want)) assert.ok(inside[file].equals(data), `${file} in the zip`);
      await click(page, 'Download again', long);
      assert.ok((await browser.download(Object.keys(want)[0])).equals(Object.values(want)[0]), 'the long name\'s download');
      assert.deepEqual(fs.readdirSync(browser.downloads), []);
    });

    it('fits a phone, in English and Japanese: a long name\'s action is in view, with the focus and no ring after a pick', async () => {
      const page = await open();
      const long = `${'EarthBound_with_a_very_long_name_'.repeat(4).slice(0, 116)}.smc`;
      assert.equal(long.length, 120);
      const files = [given(long, makeImage(USUAL, EB)), given('second.smc', makeImage(USUAL, M2))];
      for (const [width, height] of [[390, 844], [320, 640], [1280, 800]]) {
        await page.setViewport({ width, height });
        await page.evaluate(() => window.scrollTo(0, 0));
        const sideways = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.equal(await sideways(), 0, `${width}x${height}: scrolls sideways before any result`);
        await giveFiles(page, files);
        await waitResults(page, 2);
        assert.equal(await sideways(), 0, `${width}x${height}: scrolls sideways with a 120-character name`);
        const first = await page.evaluate(() => {
          const item = document.querySelector('#results > li');
          const box = item.querySelector('.actions .primary').getBoundingClientRect();
          return {
            focused: item.contains(document.activeElement),
            ring: getComputedStyle(document.activeElement).outlineStyle,
            top: box.top,
            bottom: box.bottom,
            height: window.innerHeight,
          };
        });
        assert.ok(first.focused, `${width}x${height}: the first result holds the focus`);
        assert.equal(first.ring, 'none', `${width}x${height}: a ring after files given without the keyboard`);
        assert.ok(first.top >= 0 && first.bottom <= first.height, `${width}x${height}: the first row's Download is off screen (${first.top}..${first.bottom} of ${first.height})`);
        await clear(page);
      }
      // In Japanese, with a long Japanese name: nothing sideways, the action in view, no number broken.
      await page.setViewport({ width: 320, height: 640 });
      await switchTo(page, 'ja');
      const japanese = `${'マザー2_ギーグの逆襲_日本語版_とても長いファイル名の'.repeat(5).slice(0, 116)}.smc`;
      assert.equal(japanese.length, 120);
      // Longer in UTF-8 than a Linux file name can be: made in the page, as a file of any system.
      await giveMade(page, [[japanese, makeImage(USUAL, M2)], ['bare.sfc', makeImage(BARE, EB2, HEADERLESS_TITLE)]]);
      await waitResults(page, 2);
      assert.equal((await results(page))[0].name, japanese);
      await page.evaluate(() => document.querySelectorAll('details').forEach((node) => { node.open = true; }));
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth), 0, 'scrolls sideways');
      const box = await page.evaluate(() => {
        const { top, bottom } = document.querySelector('#results > li .actions .primary').getBoundingClientRect();
        return { top, bottom, height: window.innerHeight };
      });
      assert.ok(box.top >= 0 && box.bottom <= box.height, `the first row's download is off screen (${box.top}..${box.bottom} of ${box.height})`);
      assert.deepEqual(await brokenNumbers(page), [], 'numbers broken over two lines');
      await clear(page);
      // As the other tests have it.
      await switchTo(page, 'en');
      await page.setViewport({ width: 1280, height: 800 });
    });

    it('fits 320 px with every outcome, details open or closed, in English and Japanese; no row is taller than 200 px at 1280 px', async () => {
      const page = await open();
      const paths = outcomes.filter(([, size]) => size < Limit).map(([file, size, title, offset]) => given(file, makeImage(size, title, offset)));
      await giveFiles(page, paths);
      await waitResults(page, paths.length);
      const sideways = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      const openDetails = (open) => page.evaluate((wanted) => document.querySelectorAll('#results details').forEach((node) => { node.open = wanted; }), open);
      for (const language of ['en', 'ja']) {
        await switchTo(page, language);
        await page.setViewport({ width: 1280, height: 800 });
        const tall = await page.evaluate(() => [...document.querySelectorAll('#results > li')]
          .map((item) => [item.querySelector('.file').textContent, Math.round(item.getBoundingClientRect().height)]).filter(([, height]) => height > 200));
        assert.deepEqual(tall, [], `${language}: rows taller than 200 px at 1280 px`);
        await page.setViewport({ width: 320, height: 640 });
        assert.equal(await sideways(), 0, `${language}: scrolls sideways at 320 px`);
        await openDetails(true);
        await page.waitForFunction(() => [...document.querySelectorAll('#results details')].every((node) => node.dataset.hashed !== 'working'));
        assert.equal(await sideways(), 0, `${language}: scrolls sideways at 320 px, the details open`);
        await openDetails(false);
      }
      await switchTo(page, 'en');
      await page.setViewport({ width: 1280, height: 800 });
    });

    it('passes axe-core, before and after results, in light and dark, in English and Japanese', async () => {
      const check = async (page, when, scheme) => {
        if (chromium) await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
        assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), scheme === 'dark');
        // The page's policy allows no eval, and in WebKit and an older Firefox it holds for the
        // page's own scripts the driver runs: axe goes in as the driver's script.
        if (page.driver) await page.driver.executeScript(AXE);
        else await page.evaluate(AXE);
        const violations = await page.evaluate(async () => {
          const found = await window.axe.run(document, { resultTypes: ['violations'] });
          return found.violations.map((v) => `${v.id}: ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`);
        });
        assert.deepEqual(violations, [], `${when}, ${scheme}`);
      };
      for (const scheme of ['light', 'dark']) {
        // Firefox and WebKit take the dark scheme from their start.
        const into = scheme === 'dark' && !chromium ? await new Browser(name, { dark: true }).launch() : browser;
        try {
          const page = await open(`${server.origin}/`, into);
          const use = async (code) => {
            await switchTo(page, code);
            assert.equal(await page.evaluate(() => document.documentElement.lang), code);
          };
          await check(page, 'before any result', scheme);
          await use('ja');
          await check(page, 'in Japanese, before any result', scheme);
          await giveFiles(page, [given('one.smc', makeImage(USUAL, EB)), given('two.smc', makeImage(USUAL, EB2)),
            given('full.smc', makeImage(FULL, EB)), given('bare.sfc', makeImage(BARE, M2, HEADERLESS_TITLE)),
            given('other.smc', makeImage(4096, 'OTHER'))]);
          await waitResults(page, 5);
          await page.evaluate(() => document.querySelectorAll('details').forEach((node) => { node.open = true; }));
          await page.waitForFunction(() => [...document.querySelectorAll('details')].every((node) => node.dataset.hashed === 'shown'));
          await check(page, 'in Japanese, with results, their details open', scheme);
          await use('en');
          await check(page, 'with results, their details open', scheme);
          await click(page, 'Download', 'one.smc');
          await into.download('one (expanded).smc');
          await check(page, 'after a download', scheme);
          // Make a patch, open: its question, then its result.
          await click(page, 'Make a patch');
          const base = makeImage(BARE, EB, HEADERLESS_TITLE, 46);
          const mine = Buffer.concat([base, makeImage(5000, '', 0, 47)]);
          await giveFiles(page, [given('base.sfc', base), given('mine.sfc', mine)], 'make-files');
          await page.waitForFunction(() => document.querySelector('#make-out .ask') !== null, { timeout: 60000 });
          await check(page, 'making a patch, asked for its base', scheme);
          await page.evaluate(() => document.querySelector('#make-out .ask button').click());
          await page.waitForFunction(() => document.querySelector('#make-out[data-made]') !== null, { timeout: 60000 });
          await check(page, 'a patch made', scheme);
          await page.close();
        } finally {
          if (into !== browser) await into.close();
        }
      }
    });

    it('speaks Japanese to a browser that asks for it, every word from a table, and keeps the language chosen', async () => {
      const site = await serve(path.join(testPage, 'page'));
      const japanese = await new Browser(name, { language: 'ja-JP' }).launch();
      try {
        const page = await open(`${site.origin}/`, japanese);
        const { ja, en } = TABLES;
        // The languages on the switch (English first), and the one pressed.
        const switchOrder = ['en', ...[...Object.keys(TABLES), PSEUDO].filter((code) => code !== 'en').sort()];
        const pressed = () => page.evaluate(() => {
          const buttons = [...document.querySelectorAll('#languages button')];
          return [buttons.map((node) => node.lang), buttons.filter((node) => node.getAttribute('aria-pressed') === 'true').map((node) => node.lang)];
        });
        assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
        assert.deepEqual(await pressed(), [switchOrder, ['ja']]);
        assert.equal(await page.evaluate(() => document.title), ja['page.title']);

        // Every outcome, and a download.
        const huge = path.join(folder(), 'video.mp4');
        fs.writeFileSync(huge, '');
        fs.truncateSync(huge, 64 * 1024 * 1024 + 1);
        const files = [['アースバウンド.smc', makeImage(USUAL, EB)], ['bad.smc', makeImage(USUAL, EB2)], ['full.smc', makeImage(FULL, EB)],
          ['bare.sfc', makeImage(BARE, M2, HEADERLESS_TITLE)], ['clean.sfc', CLEAN], ['other.smc', makeImage(USUAL, 'OTHER')]];
        await giveFiles(page, [...files.map(([file, data]) => given(file, data)), huge]);
        const rows = await waitResults(page, files.length + 1);
        assert.deepEqual(rows.map((row) => row.badge), ['expanded', 'warning', 'full', 'expanded', 'expanded', 'unknown', 'failed']
          .map((outcome) => `${{ expanded: '✓', warning: '!', full: '=', unknown: '?', failed: '✕' }[outcome]}${ja[`outcome.${outcome}`]}`));
        assert.equal(rows[3].what, 'MOTHER2（ヘッダーなし、既知のクリーンダンプではありません）');
        // A word joiner in and before each バイト, so that no line breaks in it.
        assert.equal(rows[3].size, '3,145,728\u2060バ\u2060イ\u2060ト → 4,194,304\u2060バ\u2060イ\u2060ト');
        assert.equal(await status(page), '拡張済み：3件、拡張済み（警告あり）：1件、すでに拡張済み：1件、判別できず：1件、失敗：1件。');
        await page.evaluate(() => document.querySelectorAll('details').forEach((node) => { node.open = true; }));
        await page.waitForFunction(() => [...document.querySelectorAll('details')].every((node) => node.dataset.hashed === 'shown'));
        await click(page, ja['action.download'], 'アースバウンド.smc');
        await japanese.download('アースバウンド (expanded).smc');
        assert.equal((await results(page))[0].done, 'アースバウンド (expanded).smc（4,194,816\u2060バ\u2060イ\u2060ト）のダウンロードを始めました。元のファイルは変わっていません。');

        // No English left but names: the games', the formats', the dumps' and the files'.
        const names = [...DUMP_NAMES, ...files.map(([file]) => stem(file)), 'tovrast', 'EarthBound', 'MOTHER2', 'ROM', 'CRC32',
          'MD5', 'SHA-1', 'KiB', 'MiB', 'MIT', 'Chrome', 'Edge', 'IPS', 'UPS', 'BPS', 'EBP', 'No-Intro', '.smc', '.sfc', '.zip', '(expanded)', '「Expanding」'];
        const english = [];
        for (const [lang, text] of await pageWords(page)) {
          if (lang !== 'ja') continue;
          // The sums: CRC32, MD5 and SHA-1.
          let left = text.replace(/\b([0-9A-F]{8}|[0-9A-F]{32}|[0-9A-F]{40})\b/g, ' ');
          for (const known of names) left = left.split(known).join(' ');
          if (/[A-Za-z]/.test(left)) english.push(text);
        }
        assert.deepEqual(english, [], 'English in the Japanese page');

        // At once, without a reload: every word of the page from a table, results included.
        await switchTo(page, PSEUDO);
        const untranslated = (await pageWords(page)).filter(([lang, text]) => /\p{L}/u.test(text) && text !== 'tovrast'
          && (lang === PSEUDO ? !(text.startsWith('⟦') && text.endsWith('⟧')) : text !== TABLES[lang]['language.name']));
        assert.deepEqual(untranslated, [], 'text from no table');
        await switchTo(page, 'en');
        assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
        assert.equal(await status(page), '3 expanded, 1 expanded with a warning, 1 already expanded, 1 not recognised, 1 failed. 1 downloaded.');
        assert.equal((await results(page))[3].size, '3,145,728 bytes → 4,194,304 bytes');

        // The choice outlasts a reload, over the browser's language, both ways.
        await page.reload();
        await ready(page);
        assert.deepEqual([await page.evaluate(() => document.documentElement.lang), await status(page)], ['en', en['status.ready']]);
        await switchTo(page, 'ja');
        await page.reload();
        await ready(page);
        assert.deepEqual([await page.evaluate(() => document.documentElement.lang), await status(page)], ['ja', ja['status.ready']]);
        assert.deepEqual(await pressed(), [switchOrder, ['ja']]);
        // A language the page lacks, remembered (by another version of it): the browser's, without a fault.
        await page.evaluate(() => localStorage.setItem('tovrast.language', 'fr'));
        await page.reload();
        await ready(page);
        assert.deepEqual([await page.evaluate(() => document.documentElement.lang), await status(page)], ['ja', ja['status.ready']]);

        assert.deepEqual(await page.evaluate(() => window.violations), []);
        await page.close();
      } finally {
        await japanese.close();
      }
    });

    it('goes through every action with the keyboard alone, with a ring where the focus is', async () => {
      const page = await open();
      const one = makeImage(USUAL, EB);
      const two = makeImage(BARE, M2, HEADERLESS_TITLE);
      await giveFiles(page, [given('one.smc', one), given('two.sfc', two)]);
      await waitResults(page, 2);
      // From the summary's buttons through every row, in the order of the page.
      await page.focus('#choose');
      await page.keyboard.press('Tab');
      const order = [];
      const focused = () => page.evaluate(() => {
        const node = document.activeElement;
        const row = node.closest('li')?.querySelector('.file')?.textContent;
        return { what: `${row ? `${row} ` : ''}${node.tagName === 'SELECT' ? 'form' : node.textContent}`, ring: getComputedStyle(node).outlineStyle };
      });
      for (let i = 0; i < 8; i++) {
        const now = await focused();
        order.push(now.what);
        assert.notEqual(now.ring, 'none', `no ring on ${now.what}`);
        // Not past the last, where Firefox takes the focus into its own window.
        if (i < 7) await page.keyboard.press('Tab');
      }
      assert.deepEqual(order, ['Download all 2 (.zip)', 'Clear', 'one.smc form', 'one.smc Download', 'one.smc Details',
        'two.sfc form', 'two.sfc Download', 'two.sfc Details']);
      // The details open with Enter; the form changes with the arrows.
      await page.focus('#results > li:nth-child(1) summary');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('#results > li details').dataset.hashed === 'shown');
      await page.focus('#results > li:nth-child(1) select');
      await page.keyboard.press('ArrowDown');
      assert.equal((await results(page))[0].form, 'sfc');
      await page.keyboard.press('Tab');
      // Download, then Download again: the focus stays on the button.
      for (const pressed of ['Download', 'Download again']) {
        assert.equal((await focused()).what, `one.smc ${pressed}`);
        await page.keyboard.press('Enter');
        assert.ok((await browser.download('one (expanded).sfc')).equals(nativeResult(one).subarray(512)), pressed);
        assert.equal((await focused()).what, 'one.smc Download again', `the focus stays in the row after ${pressed}`);
      }
      await giveFiles(page, [given('three.smc', makeImage(USUAL, M2))]);
      await waitResults(page, 3);
      await page.focus('#download-all');
      await page.keyboard.press('Enter');
      assert.deepEqual(Object.keys(unzip(await browser.download('expanded images (2).zip'))).sort(), ['three (expanded).smc', 'two (expanded).sfc']);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'clear', 'Download all gone, the focus on the next button');
      await page.keyboard.press('Enter');
      assert.deepEqual(await results(page), []);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'choose');
    });

    it('works as one file opened from disk, with the network off', async () => {
      const page = await browser.newPage();
      page.origin = 'file://';
      pages.push(page);
      // WebKit's driver has no switch for the network; the page's policy allows none anyway, and nothing is asked for.
      if (!webkit) await page.setOfflineMode(true);
      await page.goto(`file://${SINGLE}`);
      await ready(page);
      assert.equal(await page.$eval('#version', (node) => node.textContent), path.basename(SINGLE).replace(/^tovrast-(.*)\.html$/, '$1'));
      const data = makeImage(USUAL, M2);
      await giveFiles(page, [given('from disk.smc', data)]);
      const [row] = await waitResults(page, 1);
      assert.equal(row.outcome, 'expanded');
      await click(page, 'Download');
      assert.ok((await browser.download('from disk (expanded).smc')).equals(nativeResult(data)));
      // Both languages are in the one file.
      await switchTo(page, 'ja');
      assert.equal(await status(page), '拡張済み：1件。ダウンロード済み：1件。');
      await switchTo(page, 'en');
      for (const url of page.requests) assert.match(url, /^(file|data|blob):/);
      assert.deepEqual(await page.evaluate(() => performance.getEntriesByType('resource').map((entry) => entry.name)
        .filter((url) => !/^(data|blob):/.test(url))), []);
      if (!webkit) await page.setOfflineMode(false);
    });

    it('loads offline from its worker, a new version replaces the cached one, and an emptied cache is no broken page', async () => {
      // A site of its own, whose files can change.
      const root = folder();
      fs.cpSync(PAGE, path.join(root, 'v1'), { recursive: true });
      const site = await serve(path.join(root, 'v1'));
      const page = await open(`${site.origin}/`);
      const caches = () => page.evaluate(async () => {
        await navigator.serviceWorker.ready;
        return (await caches.keys()).sort();
      });
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 30000 });
      const [first] = await caches();
      // The version as the build names it: 1.1.0, or 1.1.0-56-gabcdef0 after the release.
      assert.match(first, /^tovrast-\d+\.\d+\.\d+(-\d+-g[0-9a-f]+)?-[0-9a-f]{16}$/);

      site.offline = true;
      await page.reload();
      await ready(page);
      const data = makeImage(USUAL, EB);
      await giveFiles(page, [given('offline.smc', data)]);
      const [row] = await waitResults(page, 1);
      assert.equal(row.lines, nativeRun('offline.smc', data).lines);

      // The next version: other files, so another cache.
      fs.cpSync(PAGE, path.join(root, 'v2'), { recursive: true });
      const edit = (file, from, to) => {
        const where = path.join(root, 'v2', file);
        const text = fs.readFileSync(where, 'utf8');
        assert.ok(text.includes(from));
        fs.writeFileSync(where, text.replace(from, to));
      };
      edit('index.html', '<span id="version">', '<span id="version">next ');
      edit('sw.js', first, 'tovrast-next');
      site.root = path.join(root, 'v2');
      site.offline = false;
      await page.reload();
      await page.waitForFunction(async () => {
        const names = await caches.keys();
        return names.length === 1 && names[0] === 'tovrast-next';
      }, { timeout: 30000 });
      await page.waitForFunction(() => document.getElementById('update').textContent.includes('new version is ready'));
      site.offline = true;
      await page.reload();
      await ready(page);
      assert.match(await page.$eval('#version', (node) => node.textContent), /^next /);

      // The browser may empty the cache and keep the worker: the page then comes from the network.
      site.offline = false;
      await page.evaluate(async () => Promise.all((await caches.keys()).map((name) => caches.delete(name))));
      await page.reload();
      await ready(page);
      // Closed while its site still serves: what the browser fetches late (the manifest's icons) now comes from it.
      assert.deepEqual(await page.evaluate(() => window.violations), []);
      await page.close();
    });

    it('sums twenty files up in one line, and lets them go on Clear', async (t) => {
      const page = await open();
      const files = [];
      for (let i = 1; i <= 17; i++) files.push(given(`image ${i}.smc`, makeImage(USUAL + i * 256, EB)));
      files.push(given('full.smc', makeImage(FULL, M2)), given('bare.sfc', makeImage(BARE, EB, HEADERLESS_TITLE)),
        given('other.smc', makeImage(USUAL, 'OTHER')));
      const heap = () => browser.heap(page);
      const start = await heap();
      await giveFiles(page, files);
      await waitResults(page, 20);
      assert.equal(await status(page), '18 expanded, 1 already expanded, 1 not recognised.');
      const held = await heap();
      // Only Chromium's driver measures the page's memory. Each result is made
      // again from its file when wanted: twenty held cost less than one's bytes.
      if (chromium) assert.ok(held - start < FULL, `the results are held (${held - start} bytes)`);
      await click(page, 'Clear');
      assert.equal(await status(page), 'Cleared: choose more ROM files.');
      if (chromium) {
        const left = await heap();
        t.diagnostic(`heap: ${start} bytes at the start, ${held} with 20 results, ${left} after Clear`);
        assert.ok(left - start < 4 * 1048576, `after Clear ${left - start} bytes more than at the start`);
      }
      // Given again, each has a fresh tool of its own, the first of them made while the page waited.
      await giveFiles(page, files);
      await waitResults(page, 20);
      assert.equal(await status(page), '18 expanded, 1 already expanded, 1 not recognised.');
    });

    // Chromium alone can write files in place (the File System Access API),
    // install the page, and be handed a drop by its driver.
    const only = (title, fn) => (chromium ? it(title, fn)
      : it.skip(`${title}: ${name} has no ${/install/.test(title) ? 'web app install' : /drop/.test(title) ? 'file drop in its driver' : 'File System Access API (showOpenFilePicker, createWritable)'}`));

    // Chromium: a file in the origin's private file system, handed to the
    // page as the file picker (or a launch) would hand it over.
    async function opfsFiles(page, files) {
      await page.evaluate(async (list) => {
        const root = await navigator.storage.getDirectory();
        window.given = [];
        for (const [file, text] of list) {
          const handle = await root.getFileHandle(file, { create: true });
          const writable = await handle.createWritable();
          await writable.write(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));
          await writable.close();
          window.given.push(handle);
        }
        window.showOpenFilePicker = async (options) => {
          window.pickerOptions = options;
          return window.given;
        };
      }, files.map(([file, data]) => [file, data.toString('base64')]));
    }

    async function opfsRead(page, file) {
      const text = await page.evaluate(async (wanted) => {
        const root = await navigator.storage.getDirectory();
        const bytes = new Uint8Array(await (await (await root.getFileHandle(wanted)).getFile()).arrayBuffer());
        let out = '';
        for (let i = 0; i < bytes.length; i += 32768) out += String.fromCharCode(...bytes.subarray(i, i + 32768));
        return btoa(out);
      }, file);
      return Buffer.from(text, 'base64');
    }

    async function chooseWithKeyboard(page) {
      await page.focus('#choose');
      await page.keyboard.press('Enter');
    }

    only('overwrites the original after the browser asks, in the form it came in, or downloads a copy', async () => {
      const page = await open();
      const data = makeImage(USUAL, M2);
      const bare = makeImage(BARE, EB, HEADERLESS_TITLE);
      await opfsFiles(page, [['in place.smc', data], ['bare.sfc', bare], ['copy.smc', data]]);
      // The browser asks, and the row says so until the answer.
      await page.evaluate(() => {
        for (const handle of window.given) {
          handle.queryPermission = async () => 'prompt';
          handle.requestPermission = () => new Promise((resolve) => { handle.answer = resolve; });
        }
      });
      await chooseWithKeyboard(page);
      const rows = await waitResults(page, 3);
      assert.equal(await page.evaluate(() => 'types' in window.pickerOptions), false, 'the picker filters no type');
      assert.deepEqual(rows[0].buttons, ['Download', 'Overwrite the original']);
      assert.deepEqual(rows[0].labels, ['Download in place (expanded).smc', 'Overwrite the original: in place.smc']);
      assert.ok(await page.evaluate(() => {
        const [primary, secondary] = document.querySelectorAll('#results > li .actions button');
        return getComputedStyle(primary).backgroundColor !== getComputedStyle(secondary).backgroundColor;
      }), 'the overwrite looks unlike the download');
      // Saved in place only in the form the file came in.
      await setForm(page, 0, 'sfc');
      assert.deepEqual((await results(page))[0].buttons, ['Download']);
      await setForm(page, 0, 'smc');
      for (const [i, file, after] of [[0, 'in place.smc', nativeResult(data)], [1, 'bare.sfc', nativeResult(withHeader(bare)).subarray(512)]]) {
        // The first with the keyboard, the second with the mouse.
        if (i === 0) {
          await page.focus('#results > li:nth-child(1) .actions .secondary');
          await page.keyboard.press('Enter');
        } else {
          await click(page, 'Overwrite the original', file);
        }
        await page.waitForFunction((n) => document.querySelectorAll('#results > li .done')[n].textContent.startsWith('Waiting'), {}, i);
        assert.equal((await results(page))[i].done, `Waiting for permission to overwrite ${file}: your browser is asking.`);
        await page.evaluate((n) => window.given[n].answer('granted'), i);
        await page.waitForFunction((n) => document.querySelectorAll('#results > li')[n].dataset.kept, {}, i);
        assert.equal((await results(page))[i].done, `Saved over ${file}, which is now ${after.length.toLocaleString('en-US')} bytes.`);
        if (i === 0) {
          assert.equal(await page.evaluate(() => document.activeElement.closest('#results > li')?.querySelector('.file').textContent), file,
            'the focus stays in the row after Overwrite');
        }
        assert.ok((await opfsRead(page, file)).equals(after), `${file} in place is what the command line leaves`);
      }
      // The sums outlive the result let go, the details unopened till now: the image's as given, the result's as written.
      const result = nativeResult(data);
      assert.deepEqual((await details(page, 'in place.smc')).hashes, {
        ...sumsOf('The ROM given, without its header', data.subarray(512)), ...sumsOf('The result .smc', result), ...sumsOf('The result .sfc', result.subarray(512)),
      });
      assert.deepEqual(fs.readdirSync(browser.downloads), []);
      await click(page, 'Download', 'copy.smc');
      assert.ok((await browser.download('copy (expanded).smc')).equals(nativeResult(data)));
      assert.ok((await opfsRead(page, 'copy.smc')).equals(data), 'the original is untouched');
      assert.equal(await status(page), '3 expanded. 1 downloaded, 2 saved over their originals.');
    });

    only('overwrites every original with one button, after Download all and looking like a row\'s overwrite, but no bad dump', async () => {
      const page = await open();
      const files = [['a.smc', makeImage(USUAL, EB)], ['b.smc', makeImage(65999, M2)],
        ['c.smc', makeImage(FULL, EB)], ['d.smc', makeImage(USUAL + 512, EB2)], ['e.txt', Buffer.from('notes\n')]];
      await opfsFiles(page, files);
      await chooseWithKeyboard(page);
      await waitResults(page, 5);
      assert.equal(await status(page), '2 expanded, 1 expanded with a warning, 1 already expanded, 1 not recognised.');
      const bulk = () => page.evaluate(() => {
        const look = (node) => ['backgroundColor', 'color', 'borderStyle', 'borderColor'].map((key) => getComputedStyle(node)[key]);
        const all = document.getElementById('save-all');
        const zip = document.getElementById('download-all');
        return {
          shown: !all.hidden && all.textContent,
          after: zip.compareDocumentPosition(all) === Node.DOCUMENT_POSITION_FOLLOWING
            && all.getBoundingClientRect().left > zip.getBoundingClientRect().right - 1,
          likeRow: JSON.stringify(look(all)) === JSON.stringify(look(document.querySelector('#results .actions .secondary'))),
          unlikeZip: look(all)[0] !== look(zip)[0],
        };
      });
      assert.deepEqual(await bulk(), { shown: 'Overwrite all 2 originals', after: true, likeRow: true, unlikeZip: true });
      // Only when every one it counts can be written in place.
      await setForm(page, 0, 'sfc');
      assert.equal((await bulk()).shown, false, 'a row in the other form cannot be overwritten');
      await setForm(page, 0, 'smc');
      // Nor one given through the file input, with no handle to write with, until it is downloaded.
      await giveFiles(page, [given('f.smc', makeImage(USUAL, M2))]);
      await waitResults(page, 6);
      assert.equal((await bulk()).shown, false, 'a row with no handle cannot be overwritten');
      await click(page, 'Download', 'f.smc');
      await browser.download('f (expanded).smc');
      assert.equal((await bulk()).shown, 'Overwrite all 2 originals');
      await page.focus('#save-all');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('status').textContent.endsWith(' 2 saved over their originals.'));
      assert.equal(await page.evaluate(() => document.activeElement.id), 'clear', 'Overwrite all gone, the focus on the next button');
      for (const [file, data] of files) {
        const left = file === 'a.smc' || file === 'b.smc' ? nativeRun(file, data).after : data;
        assert.ok((await opfsRead(page, file)).equals(left), file);
      }
      assert.deepEqual((await results(page))[3].buttons, ['Download', 'Overwrite the original'], 'the bad dump keeps its own overwrite');
    });

    only('leaves a file alone that changed, or whose writing was refused', async () => {
      const page = await open();
      const data = makeImage(USUAL, EB);
      await opfsFiles(page, [['changed.smc', data]]);
      await chooseWithKeyboard(page);
      await waitResults(page, 1);
      // Another program writes to the file between the result and the save.
      await page.evaluate(async () => {
        const writable = await window.given[0].createWritable({ keepExistingData: true });
        await writable.seek(16);
        await writable.write(new Uint8Array([1, 2, 3]));
        await writable.close();
      });
      await page.focus('#results .actions .secondary');
      await page.keyboard.press('Enter');
      // The save's end, when the row gives its buttons back: on the way the
      // row may say that the sums could not read the file again.
      await page.waitForFunction(() => {
        const button = document.querySelector('#results .actions .secondary');
        return button && !button.disabled && document.querySelector('.done').textContent;
      });
      assert.match((await results(page))[0].done, /changed on disk since it was read, so it was not overwritten/);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Overwrite the original', 'the focus back on the button');
      const changed = Buffer.from(data);
      changed.set([1, 2, 3], 16);
      assert.ok((await opfsRead(page, 'changed.smc')).equals(changed), 'the file is as the other program left it');
      assert.deepEqual((await results(page))[0].buttons, ['Download', 'Overwrite the original'], 'the row still offers both');
      // Its copy is made again from the file when wanted, and the file is not as it was read.
      await click(page, 'Download');
      await page.waitForFunction(() => document.querySelector('.done').textContent.includes('read again'));
      assert.match((await results(page))[0].done, /^changed\.smc could not be read again \(.*\), so there is no copy of it\. Give the file to the page again\.$/);
      assert.deepEqual(fs.readdirSync(browser.downloads), []);

      await clear(page);
      const small = makeImage(65999, EB);
      await opfsFiles(page, [['refused.smc', small]]);
      await page.evaluate(() => {
        window.given[0].queryPermission = async () => 'prompt';
        window.given[0].requestPermission = async () => 'denied';
      });
      await chooseWithKeyboard(page);
      await waitResults(page, 1);
      await click(page, 'Overwrite the original');
      await page.waitForFunction(() => document.querySelector('.done').textContent.startsWith('Permission'));
      assert.equal((await results(page))[0].done, 'Permission to write refused.smc was refused, so it was not overwritten. Download the copy instead.');
      assert.ok((await opfsRead(page, 'refused.smc')).equals(small), 'the file itself is untouched');
      await click(page, 'Download');
      assert.ok((await browser.download('refused (expanded).smc')).equals(nativeRun('refused.smc', small).after));
    });

    only('is installable, with a maskable icon, and a file opened with the installed app goes the way of a chosen one', async () => {
      const page = await browser.newPage();
      page.origin = server.origin;
      pages.push(page);
      // As a launch would: the page's consumer is handed file handles.
      await page.evaluateOnNewDocument(() => {
        const setConsumer = LaunchQueue.prototype.setConsumer;
        LaunchQueue.prototype.setConsumer = function (consumer) {
          window.launch = consumer;
          return setConsumer.call(this, consumer);
        };
      });
      await page.goto(`${server.origin}/`);
      await ready(page);
      const session = await page.createCDPSession();
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 30000 });
      assert.deepEqual((await session.send('Page.getInstallabilityErrors')).installabilityErrors, []);
      const { url, errors, parsed } = await session.send('Page.getAppManifest', {});
      assert.equal(url, `${server.origin}/manifest.webmanifest`);
      assert.deepEqual(errors, []);
      await session.detach();
      const manifest = JSON.parse(fs.readFileSync(path.join(PAGE, 'manifest.webmanifest'), 'utf8'));
      const maskable = manifest.icons.find((icon) => icon.purpose === 'maskable');
      assert.ok(maskable && fs.existsSync(path.join(PAGE, maskable.src)), `a maskable icon (${parsed ? 'parsed' : ''})`);

      const data = makeImage(USUAL, EB);
      await opfsFiles(page, [['launched.smc', data]]);
      await page.evaluate(() => window.launch({ files: window.given }));
      const [row] = await waitResults(page, 1);
      assert.equal(row.outcome, 'expanded');
      await click(page, 'Overwrite the original');
      await page.waitForFunction(() => document.querySelector('#results > li').dataset.kept);
      assert.ok((await opfsRead(page, 'launched.smc')).equals(nativeResult(data)));
    });

    only('takes several files and a folder in one drop, with no ring on the first row', async () => {
      const page = await open();
      const list = [
        ['マザー2 テスト.smc', makeImage(USUAL, M2), 'expanded'],
        ['empty.smc', Buffer.alloc(0), 'unknown'],
        ['bad dump.smc', makeImage(USUAL, EB2), 'warning'],
      ];
      const where = folder();
      const paths = list.map(([file, data]) => {
        fs.writeFileSync(path.join(where, file), data);
        return path.join(where, file);
      });
      fs.mkdirSync(path.join(where, 'a folder'));
      const session = await page.createCDPSession();
      const drag = { items: [], files: [...paths, path.join(where, 'a folder')], dragOperationsMask: 1 };
      for (const type of ['dragEnter', 'dragOver', 'drop']) await session.send('Input.dispatchDragEvent', { type, x: 400, y: 200, data: drag });
      const found = await waitResults(page, 4);
      list.forEach(([file, , outcome], i) => {
        assert.equal(found[i].name, file);
        assert.equal(found[i].outcome, outcome);
        // Dropped in Chromium, each file comes with a handle to save it in place.
        assert.deepEqual(found[i].buttons, outcome === 'unknown' ? [] : ['Download', 'Overwrite the original']);
      });
      assert.equal(found[3].outcome, 'failed');
      assert.equal(found[3].what, 'A folder: give the page the ROM files inside it instead.');
      assert.equal(found[3].lines, nativeRun('a folder', null).lines);
      assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');
      assert.equal(await status(page), '1 expanded, 1 expanded with a warning, 1 not recognised, 1 failed.');
      // A drop with no file in it.
      await clear(page);
      const text = { items: [{ mimeType: 'text/plain', data: 'not a file' }], dragOperationsMask: 1 };
      for (const type of ['dragEnter', 'dragOver', 'drop']) await session.send('Input.dispatchDragEvent', { type, x: 400, y: 200, data: text });
      await page.waitForFunction(() => document.getElementById('status').textContent.includes('held no files'));
      await session.detach();
    });

    only('says so when a file is gone before it is read', async () => {
      const page = await open();
      await opfsFiles(page, [['gone.smc', makeImage(USUAL, M2)]]);
      await page.evaluate(async () => (await navigator.storage.getDirectory()).removeEntry('gone.smc'));
      await chooseWithKeyboard(page);
      const [row] = await waitResults(page, 1);
      assert.match(row.what, /could not read this file/);
      assert.equal(row.outcome, 'failed');
      assert.equal(row.lines, null);
      assert.deepEqual(row.buttons, []);
    });
  });
}
