// The web page in headless Chromium and Firefox, checked against the
// command-line build on the same synthetic images. Run by tests/web/run, which
// sets TOVRAST_NATIVE (the native tool), TOVRAST_PAGE (the hosted page's
// folder) and TOVRAST_SINGLE (the page as one file).
'use strict';

const { describe, it, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Browser, Server, click, giveFiles, ready, results, status, waitResults } = require('./browser.js');

const NATIVE = process.env.TOVRAST_NATIVE;
const PAGE = process.env.TOVRAST_PAGE;
const SINGLE = process.env.TOVRAST_SINGLE;
const BROWSERS = (process.env.TOVRAST_BROWSERS || 'chromium firefox').split(/\s+/).filter(Boolean);
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const TITLE = 0x101c0;
const HEADERLESS_TITLE = 0xffc0;
const USUAL = 3146240;
const FULL = 4194816;
const BARE = 3145728;

// `size` bytes of varied filler with as much of `title` as fits at `offset`.
function makeImage(size, title, offset = TITLE) {
  const data = Buffer.alloc(size);
  let x = size * 2654435761 + 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    data[i] = x & 255;
  }
  if (title && offset < size) data.write(title.slice(0, size - offset), offset, 'latin1');
  return data;
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrast-web-test-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));
let folders = 0;
const folder = () => {
  const made = path.join(scratch, String(++folders));
  fs.mkdirSync(made);
  return made;
};

// What `tovrast name` prints, its status and the file it leaves, run in a folder of its own.
function nativeRun(name, data) {
  const where = folder();
  const file = path.join(where, name);
  if (data === null) fs.mkdirSync(file);
  else fs.writeFileSync(file, data);
  const done = spawnSync(NATIVE, [name], { cwd: where });
  return {
    lines: done.stdout.toString('utf8').replace(/\n$/, ''),
    status: done.status,
    after: data === null ? null : fs.readFileSync(file),
  };
}

function given(name, data) {
  const file = path.join(folder(), name);
  fs.writeFileSync(file, data);
  return file;
}

for (const name of BROWSERS) {
  describe(name, () => {
    const chromium = name === 'chromium';
    let browser;
    let server;
    let pages;

    before(async () => {
      browser = await new Browser(name).launch();
      server = await new Server(PAGE).start();
    });
    after(async () => {
      await server.stop();
      await browser.close();
    });
    beforeEach(() => { pages = []; });
    // Every page a test opened asked only for its own files, broke no rule
    // of its content security policy and threw nothing.
    afterEach(async () => {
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
    });

    async function open(url = `${server.origin}/`) {
      const page = await browser.newPage();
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
        window.showOpenFilePicker = async () => window.given;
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

    function checkLikeNative(result, file, data, outcome, meaning) {
      const run = nativeRun(file, data);
      assert.equal(result.name, file);
      assert.equal(result.lines, run.lines);
      assert.equal(result.outcome, outcome);
      if (meaning) assert.match(result.meaning, meaning);
      return run.after;
    }

    it('treats each image as the command line does, and downloads its result', async () => {
      const page = await open();
      const cases = [
        ['earthbound.smc', USUAL, 'EARTH BOUND (J)', 'expanded', /Recognised as EarthBound and expanded/],
        ['マザー2.smc', USUAL, 'MOTHER-2       ', 'expanded', /Recognised as Mother 2 and expanded/],
        ['bad-dump.smc', USUAL, 'EARTH BOUND    ', 'expanded', /EarthBound version 2 \(a bad dump\) and expanded/],
        ['smallest.smc', 65999, 'EARTH BOUND (J)', 'expanded', /expanded/],
        ['full.smc', FULL, 'EARTH BOUND (J)', 'full', /already full size, so nothing was changed/],
        ['unknown.smc', USUAL, 'SOME OTHER GAME', 'unknown', /not an image the tool knows/],
        ['empty.smc', 0, '', 'unknown', /too short to hold one/],
      ];
      const badges = { expanded: '✓Expanded', full: '=Already full', unknown: '?Not recognised' };
      for (const [file, size, title, outcome, meaning] of cases) {
        const data = makeImage(size, title);
        await giveFiles(page, [given(file, data)]);
        const [result] = await waitResults(page, 1);
        const afterRun = checkLikeNative(result, file, data, outcome, meaning);
        assert.equal(result.badge, badges[outcome], file);
        // Drawn to the scale of an expanded image: the old part, then the fill.
        const scale = Math.max(afterRun.length, FULL);
        const [[old], [kept, fill]] = result.bars;
        for (const [drawn, part] of [[old, data.length], [kept, data.length], [fill, afterRun.length - data.length]]) {
          assert.ok(Math.abs(drawn - part / scale) < 0.005, `${file}: a bar's part is ${drawn}, not ${part / scale}`);
        }
        if (outcome !== 'expanded') {
          assert.deepEqual(result.buttons, [], `${file}: nothing to save`);
          assert.equal(await status(page), outcome === 'full' ? '1 already full.' : '1 not recognised.');
        } else {
          assert.ok(result.picture.includes(`${data.length.toLocaleString('en-US')} bytes`));
          assert.ok(result.picture.includes(`${afterRun.length.toLocaleString('en-US')} bytes`));
          assert.deepEqual(result.buttons, ['Download expanded image']);
          assert.deepEqual(result.labels, [`Download expanded image: ${file}`]);
          assert.equal(await status(page), '1 expanded.');
          await click(page, 'Download expanded image');
          assert.ok((await browser.download(file)).equals(afterRun), `${file}: the download is what the command line leaves`);
          const [done] = await results(page);
          assert.match(done.note, /^Downloaded: the whole expanded image/);
          assert.equal(done.badge, '✓Expanded, downloaded');
          assert.deepEqual(done.buttons, []);
          assert.equal(await status(page), '1 expanded (saved).');
        }
        await clear(page);
      }
    });

    it('offers to add the header to an image without one, and only to such an image', async () => {
      const page = await open();
      const kinds = [
        ['earthbound', 'EARTH BOUND (J)', /an EarthBound image without the 512-byte header/],
        ['mother 2', 'MOTHER-2       ', /a Mother 2 image without the 512-byte header/],
        ['bad dump', 'EARTH BOUND    ', /EarthBound version 2 \(a bad dump\) without the 512-byte header/],
      ];
      // The usual size, and one that is not a whole number of 32 KiB: the tool decides, not the size.
      const cases = kinds.flatMap(([stem, title, meaning]) => [[`${stem}.sfc`, BARE, title, meaning], [`${stem} odd.bin`, BARE + 1000, title, meaning]]);
      cases.push(['other game.sfc', BARE, 'SOME OTHER GAME', null], ['short.sfc', 1000, 'EARTH BOUND (J)', null]);
      for (const [file, size, title, meaning] of cases) {
        const data = makeImage(size, title, HEADERLESS_TITLE);
        const original = given(file, data);
        await giveFiles(page, [original]);
        const [result] = await waitResults(page, 1);
        checkLikeNative(result, file, data, meaning ? 'headerless' : 'unknown', meaning);
        if (!meaning) {
          assert.deepEqual(result.buttons, [], `${file}: no offer`);
        } else {
          const newName = file.replace(/\.[^.]*$/, '.smc');
          assert.match(result.meaning, new RegExp(`new file, ${newName}; the original stays as it is`));
          assert.equal(result.badge, '+Needs the header');
          assert.equal(await status(page), '1 needs the header.');
          assert.deepEqual(result.buttons, ['Add the header and expand']);
          await click(page, 'Add the header and expand');
          const headed = Buffer.concat([Buffer.alloc(512), data]);
          const expected = nativeRun(newName, headed);
          assert.match(expected.lines, /ROM (loaded|version 2)/);
          assert.ok((await browser.download(newName)).equals(expected.after), `${file}: the new file is what the command line makes of header + image`);
          assert.ok(fs.readFileSync(original).equals(data), 'the original is untouched');
          assert.equal((await results(page))[0].badge, '+Header added, downloaded');
          assert.equal(await status(page), '1 with the header added.');
          const size = expected.after.length.toLocaleString('en-US');
          assert.match((await results(page))[0].note, new RegExp(`the header, the image and its fill \\(${size} bytes\\) went to your downloads as ${newName}`));
        }
        await clear(page);
      }
    });

    it('works as one file opened from disk, with the network off', async () => {
      const page = await browser.newPage();
      page.origin = 'file://';
      pages.push(page);
      await page.setOfflineMode(true);
      await page.goto(`file://${SINGLE}`);
      await ready(page);
      assert.equal(await page.$eval('#version', (node) => node.textContent), path.basename(SINGLE).replace(/^tovrast-(.*)\.html$/, '$1'));
      const data = makeImage(USUAL, 'MOTHER-2       ');
      await giveFiles(page, [given('from disk.smc', data)]);
      const [result] = await waitResults(page, 1);
      const afterRun = checkLikeNative(result, 'from disk.smc', data, 'expanded');
      await click(page, 'Download expanded image');
      assert.ok((await browser.download('from disk.smc')).equals(afterRun));
      for (const url of page.requests) assert.match(url, /^(file|data|blob):/);
      await page.setOfflineMode(false);
    });

    it('loads offline from its worker, and a new version replaces the cached one', async () => {
      // A site of its own, whose files can change.
      const root = folder();
      fs.cpSync(PAGE, path.join(root, 'v1'), { recursive: true });
      const site = await new Server(path.join(root, 'v1')).start();
      try {
        const page = await open(`${site.origin}/`);
        const caches = () => page.evaluate(async () => {
          await navigator.serviceWorker.ready;
          return (await caches.keys()).sort();
        });
        await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 30000 });
        const [first] = await caches();
        assert.match(first, /^tovrast-\d+\.\d+\.\d+-[0-9a-f]{16}$/);

        site.offline = true;
        await page.reload();
        await ready(page);
        const data = makeImage(USUAL, 'EARTH BOUND (J)');
        await giveFiles(page, [given('offline.smc', data)]);
        const [result] = await waitResults(page, 1);
        checkLikeNative(result, 'offline.smc', data, 'expanded');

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
      } finally {
        await site.stop();
      }
    });

    it('fits a phone and brings the first result into view with focus', async () => {
      const page = await open();
      const long = `${'EarthBound_with_a_very_long_name_'.repeat(4).slice(0, 116)}.smc`;
      assert.equal(long.length, 120);
      const files = [given(long, makeImage(USUAL, 'EARTH BOUND (J)')), given('second.smc', makeImage(USUAL, 'MOTHER-2       '))];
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
          const box = item.querySelector('.name').getBoundingClientRect();
          return { focused: item.contains(document.activeElement), top: box.top, bottom: box.bottom, height: window.innerHeight };
        });
        assert.ok(first.focused, `${width}x${height}: the first result holds the focus`);
        assert.ok(first.top >= 0 && first.bottom <= first.height, `${width}x${height}: the first result is off screen (${first.top}..${first.bottom})`);
        await clear(page);
      }
    });

    it('passes axe-core, before and after results, in light and dark', async () => {
      const page = await open();
      // Firefox's driver cannot emulate the dark scheme; its colours are the same style sheet's.
      const schemes = chromium ? ['light', 'dark'] : ['light'];
      const check = async (when) => {
        for (const scheme of schemes) {
          if (chromium) await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
          const violations = await page.evaluate(async (source) => {
            if (!window.axe) (0, eval)(source);
            const found = await window.axe.run(document, { resultTypes: ['violations'] });
            return found.violations.map((v) => `${v.id}: ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`);
          }, AXE);
          assert.deepEqual(violations, [], `${when}, ${scheme}`);
        }
      };
      await check('before any result');
      await giveFiles(page, [given('one.smc', makeImage(USUAL, 'EARTH BOUND (J)')), given('two.smc', makeImage(USUAL, 'MOTHER-2       ')),
        given('full.smc', makeImage(FULL, 'EARTH BOUND (J)')), given('bare.sfc', makeImage(BARE, 'MOTHER-2       ', HEADERLESS_TITLE)),
        given('other.smc', makeImage(4096, 'OTHER'))]);
      await waitResults(page, 5);
      await check('with results');
      await click(page, 'Download expanded image', 'one.smc');
      await browser.download('one.smc');
      await check('after a download');
    });

    it('sums twenty files up in one line, downloads them all, and lets them go on Clear', async (t) => {
      const page = await open();
      const files = [];
      for (let i = 1; i <= 17; i++) files.push(given(`image ${i}.smc`, makeImage(USUAL + i * 256, 'EARTH BOUND (J)')));
      files.push(given('full.smc', makeImage(FULL, 'MOTHER-2       ')), given('bare.sfc', makeImage(BARE, 'EARTH BOUND (J)', HEADERLESS_TITLE)),
        given('other.smc', makeImage(USUAL, 'OTHER')));
      const heap = async () => {
        if (!chromium) return 0;
        const session = await page.createCDPSession();
        await session.send('HeapProfiler.collectGarbage');
        const { usedSize, backingStorageSize = 0 } = await session.send('Runtime.getHeapUsage');
        await session.detach();
        return usedSize + backingStorageSize;
      };
      const start = await heap();
      await giveFiles(page, files);
      await waitResults(page, 20);
      assert.equal(await status(page), '17 expanded, 1 already full, 1 needs the header, 1 not recognised.');
      const held = await heap();
      if (chromium) assert.ok(held - start > 17 * FULL, `the results are held (${held - start} bytes)`);
      await click(page, 'Clear');
      assert.equal(await status(page), 'Cleared: choose more image files.');
      if (chromium) {
        const left = await heap();
        t.diagnostic(`heap: ${start} bytes at the start, ${held} with 20 results, ${left} after Clear`);
        assert.ok(left - start < 4 * 1048576, `after Clear ${left - start} bytes more than at the start`);
      }
      // Several expanded: one button downloads them all.
      await giveFiles(page, files.slice(0, 3));
      await waitResults(page, 3);
      await click(page, 'Download all 3');
      for (let i = 1; i <= 3; i++) {
        const data = fs.readFileSync(files[i - 1]);
        assert.ok((await browser.download(`image ${i}.smc`)).equals(nativeRun('x.smc', data).after));
      }
      assert.equal(await status(page), '3 expanded (all saved).');
    });

    if (!chromium) return;

    // Chromium alone can write files in place and install the page.

    it('saves in place or downloads a copy, through a file handle', async () => {
      const page = await open();
      const data = makeImage(USUAL, 'MOTHER-2       ');
      await opfsFiles(page, [['in place.smc', data]]);
      await chooseWithKeyboard(page);
      let [result] = await waitResults(page, 1);
      const afterRun = checkLikeNative(result, 'in place.smc', data, 'expanded');
      assert.deepEqual(result.buttons, ['Save in place', 'Download a copy']);
      assert.deepEqual(result.labels, ['Save in place: in place.smc', 'Download a copy: in place.smc']);
      await page.focus('.actions button');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('#results > li').dataset.saved);
      [result] = await results(page);
      assert.match(result.note, /^Saved in place: 1,048,576 bytes added/);
      assert.equal(result.badge, '✓Expanded and saved');
      assert.equal(await status(page), '1 expanded (saved).');
      assert.ok((await opfsRead(page, 'in place.smc')).equals(afterRun), 'the file in place is what the command line leaves');
      assert.deepEqual(fs.readdirSync(browser.downloads), []);

      await clear(page);
      await opfsFiles(page, [['copy.smc', data]]);
      await chooseWithKeyboard(page);
      await waitResults(page, 1);
      await click(page, 'Download a copy');
      assert.ok((await browser.download('copy.smc')).equals(afterRun));
      assert.ok((await opfsRead(page, 'copy.smc')).equals(data), 'the original is untouched');
    });

    it('saves every expanded file in place with one button', async () => {
      const page = await open();
      const files = [['a.smc', makeImage(USUAL, 'EARTH BOUND (J)')], ['b.smc', makeImage(65999, 'MOTHER-2       ')],
        ['c.smc', makeImage(FULL, 'EARTH BOUND (J)')], ['d.smc', makeImage(USUAL + 512, 'EARTH BOUND    ')]];
      await opfsFiles(page, files);
      await chooseWithKeyboard(page);
      await waitResults(page, 4);
      assert.equal(await status(page), '3 expanded, 1 already full.');
      await click(page, 'Save all 3 in place');
      await page.waitForFunction(() => document.getElementById('status').textContent === '3 expanded (all saved), 1 already full.');
      for (const [file, data] of files) assert.ok((await opfsRead(page, file)).equals(nativeRun(file, data).after), file);
    });

    it('leaves a file alone that changed, or whose writing was refused', async () => {
      const page = await open();
      const data = makeImage(USUAL, 'EARTH BOUND (J)');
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
      await click(page, 'Save in place');
      await page.waitForFunction(() => document.querySelector('.saved').textContent);
      assert.match((await results(page))[0].note, /changed on disk since it was read, so nothing was saved in place/);
      const changed = Buffer.from(data);
      changed.set([1, 2, 3], 16);
      assert.ok((await opfsRead(page, 'changed.smc')).equals(changed), 'the file is as the other program left it');

      await clear(page);
      const small = makeImage(65999, 'EARTH BOUND (J)');
      await opfsFiles(page, [['refused.smc', small]]);
      await page.evaluate(() => {
        window.given[0].queryPermission = async () => 'prompt';
        window.given[0].requestPermission = async () => 'denied';
      });
      await chooseWithKeyboard(page);
      await waitResults(page, 1);
      await click(page, 'Save in place');
      assert.ok((await browser.download('refused.smc')).equals(nativeRun('refused.smc', small).after));
      assert.match((await results(page))[0].note, /Permission to write the file was refused, so it was downloaded instead/);
      assert.ok((await opfsRead(page, 'refused.smc')).equals(small), 'the file itself is untouched');
    });

    it('adds the header into a new file, never in place', async () => {
      const page = await open();
      const data = makeImage(BARE, 'MOTHER-2       ', HEADERLESS_TITLE);
      await opfsFiles(page, [['bare.sfc', data]]);
      await chooseWithKeyboard(page);
      const [result] = await waitResults(page, 1);
      assert.deepEqual(result.buttons, ['Add the header and expand']);
      await click(page, 'Add the header and expand');
      assert.ok((await browser.download('bare.smc')).equals(nativeRun('bare.smc', Buffer.concat([Buffer.alloc(512), data])).after));
      assert.ok((await opfsRead(page, 'bare.sfc')).equals(data), 'the original is untouched');
    });

    it('is installable, and a file opened with the installed app goes the way of a chosen one', async () => {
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
      const { url, errors } = await session.send('Page.getAppManifest');
      assert.equal(url, `${server.origin}/manifest.webmanifest`);
      assert.deepEqual(errors, []);
      await session.detach();

      const data = makeImage(USUAL, 'EARTH BOUND (J)');
      await opfsFiles(page, [['launched.smc', data]]);
      await page.evaluate(() => window.launch({ files: window.given }));
      const [result] = await waitResults(page, 1);
      const afterRun = checkLikeNative(result, 'launched.smc', data, 'expanded');
      await click(page, 'Save in place');
      await page.waitForFunction(() => document.querySelector('#results > li').dataset.saved);
      assert.ok((await opfsRead(page, 'launched.smc')).equals(afterRun));
    });

    it('takes several files and a folder in one drop', async () => {
      const page = await open();
      const list = [
        ['マザー2 テスト.smc', makeImage(USUAL, 'MOTHER-2       '), 'expanded'],
        ['empty.smc', Buffer.alloc(0), 'unknown'],
        ['unknown.smc', makeImage(4096, 'EARTH BOUND (J)'), 'unknown'],
        ['bad dump.smc', makeImage(USUAL, 'EARTH BOUND    '), 'expanded'],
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
      const found = await waitResults(page, 5);
      list.forEach(([file, data, outcome], i) => {
        const afterRun = checkLikeNative(found[i], file, data, outcome);
        // Dropped in Chromium, each file comes with a handle to save it in place.
        assert.deepEqual(found[i].buttons, afterRun.equals(data) ? [] : ['Save in place', 'Download a copy']);
      });
      checkLikeNative(found[4], 'a folder', null, 'failed', /This is a folder/);
      assert.equal(await status(page), '2 expanded, 2 not recognised, 1 failed.');
      // A drop with no file in it.
      await clear(page);
      const text = { items: [{ mimeType: 'text/plain', data: 'not a file' }], dragOperationsMask: 1 };
      for (const type of ['dragEnter', 'dragOver', 'drop']) await session.send('Input.dispatchDragEvent', { type, x: 400, y: 200, data: text });
      await page.waitForFunction(() => document.getElementById('status').textContent.includes('held no files'));
      await session.detach();
    });

    it('refuses a file over 64 MiB unread, and goes on', async () => {
      const page = await open();
      const huge = path.join(folder(), 'video.mp4');
      fs.writeFileSync(huge, '');
      fs.truncateSync(huge, 64 * 1024 * 1024 + 1);
      await giveFiles(page, [huge]);
      const [result] = await waitResults(page, 1);
      assert.match(result.meaning, /far larger than any cartridge image/);
      assert.equal(result.outcome, 'failed');
      assert.equal(result.lines, null);
      assert.deepEqual(result.buttons, []);
      const started = Date.now();
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      assert.ok(Date.now() - started < 2000, 'the tab still answers at once');
      await giveFiles(page, [given('after.smc', makeImage(USUAL, 'EARTH BOUND (J)'))]);
      assert.equal((await waitResults(page, 2))[1].outcome, 'expanded');
    });

    it('says so when a file is gone before it is read', async () => {
      const page = await open();
      await opfsFiles(page, [['gone.smc', makeImage(USUAL, 'MOTHER-2       ')]]);
      await page.evaluate(async () => (await navigator.storage.getDirectory()).removeEntry('gone.smc'));
      await chooseWithKeyboard(page);
      const [result] = await waitResults(page, 1);
      assert.match(result.meaning, /could not read this file/);
      assert.equal(result.outcome, 'failed');
      assert.equal(result.lines, null);
      assert.deepEqual(result.buttons, []);
    });
  });
}
