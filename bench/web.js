// The figures bench/web prints; see there.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { Browser, Server, giveFiles, ready, treeRss, waitResults } = require('../tests/web/browser.js');
const { bps, ips } = require('../tests/web/patches.js');
const { TITLE, Mother2 } = require('../tests/web/images.js');

const mb = (n) => `${(n / 1048576).toFixed(0)} MB`;

// The most the browser's processes hold while `files` are worked on, all
// given at once, sampled every 100 ms from the start to all shown; then the
// page's heap with them held.
async function peak(page, pid, files, heap) {
  await page.evaluate(() => document.getElementById('clear').click());
  let most = treeRss(pid);
  const sampler = setInterval(() => { most = Math.max(most, treeRss(pid)); }, 100);
  try {
    await giveFiles(page, files);
    await waitResults(page, files.length);
  } finally {
    clearInterval(sampler);
  }
  most = Math.max(most, treeRss(pid));
  const held = await heap();
  await page.evaluate(() => document.getElementById('clear').click());
  return [files.length, most, held];
}

// The page's patch step (its applier in a worker, from the image's bytes to
// the result's, every sum checked) for a BPS and for an IPS on the expanded
// image, and the floor: the least that step can do, in WebAssembly built for
// speed, on bytes already in its memory. Times in ms, each a list of `runs`.
async function patchSteps(page, image, bpsPatch, ipsPatch, floorWasm, runs) {
  const b64 = (data) => Buffer.from(data).toString('base64');
  return page.evaluate(async (imageText, bpsText, ipsText, floorText, count) => {
    const bytes = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    const [source, bpsData, ipsData] = [bytes(imageText), bytes(bpsText), bytes(ipsText)];
    // Each after a pause where `pause`, as a patch given with its image
    // follows the image's own work, in which the page's worker makes ready for
    // it; or back to back, as several images given with one patch.
    const timed = async (work, pause) => {
      const ms = [];
      for (let run = 0; run <= count; run++) {
        if (pause) await new Promise((resolve) => setTimeout(resolve, 50));
        const started = performance.now();
        await work();
        if (run > 0) ms.push(performance.now() - started);
      }
      return ms;
    };
    const applied = (patchData) => async () => {
      const done = await tovrastPatching.apply(source, patchData);
      if (done.error || done.result.length !== source.length) throw new Error(`the patch failed: ${done.error} ${done.reason}`);
    };
    const { instance } = await WebAssembly.instantiate(bytes(floorText), {});
    const { Floor, malloc, memory } = instance.exports;
    const at = [malloc(source.length), malloc(bpsData.length), malloc(source.length)];
    new Uint8Array(memory.buffer).set(source, at[0]);
    new Uint8Array(memory.buffer).set(bpsData, at[1]);
    const floorMs = await timed(async () => Floor(at[0], source.length, at[1], bpsData.length, at[2], 0x300000, 65536));
    return [await timed(applied(bpsData), true), await timed(applied(ipsData), true), floorMs, await timed(applied(bpsData), false)];
  }, b64(image), b64(bpsPatch), b64(ipsPatch), b64(floorWasm), runs);
}

// From `given` given to its row shown, warm: the first of `runs` + 1 left out. In ms.
async function givenToShown(page, given, runs) {
  const ms = [];
  for (let run = 0; run <= runs; run++) {
    await page.evaluate(() => document.getElementById('clear').click());
    await giveFiles(page, [given]);
    const [result] = await waitResults(page, 1);
    if (run > 0) ms.push(result.ms);
  }
  return ms;
}

// From the page told to load afresh to the first image's row shown, in ms.
async function loadToFirst(page, url, given, runs) {
  const ms = [];
  for (let run = 0; run <= Math.min(runs, 10); run++) {
    await page.goto('about:blank');
    const started = performance.now();
    await page.goto(url);
    await ready(page);
    await giveFiles(page, [given]);
    await waitResults(page, 1);
    if (run > 0) ms.push(performance.now() - started);
  }
  return ms;
}

const USUAL = 3146240;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const kb = (n) => `${n.toLocaleString('en-US')} (${(n / 1000).toFixed(1)} KB)`;

async function main() {
  // `benchDir` holds the page built with the applier's name kept (page/),
  // which the patch step is timed on, and the floor page (floor.html).
  const [native, pageDir, single, runsText, floor, benchDir] = process.argv.slice(2);
  const runs = Number(runsText);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrast-bench-web-'));
  try {
    const image = Buffer.alloc(USUAL);
    image.write(Mother2.title, TITLE, 'latin1');
    const given = path.join(work, 'bench.smc');
    fs.writeFileSync(given, image);
    // A hack's BPS for the expanded image with its header: 64 KiB of new bytes in 4 MiB.
    const done = spawnSync(native, [given]);
    if (done.status !== 0) throw new Error(`${native} failed`);
    const expanded = fs.readFileSync(given);
    fs.writeFileSync(given, image);
    const target = Buffer.from(expanded);
    for (let i = 0; i < 65536; i++) target[0x300000 + i] = (i * 7 + 1) & 255 || 1;
    const patch = path.join(work, 'hack.bps');
    fs.writeFileSync(patch, bps(expanded, target));
    // The same 64 KiB of new bytes as an IPS, a record of 65,535 and one of 1.
    const edit = target.subarray(0x300000, 0x310000);
    const ipsPatch = ips([[0x300000, edit.subarray(0, 65535)], [0x300000 + 65535, edit.subarray(65535)]]);
    const floorWasm = fs.readFileSync(floor);

    console.log('| page | file | bytes | gzip -9 |');
    console.log('|---|---|---|---|');
    const weigh = (label, files) => {
      let all = 0;
      let packed = 0;
      for (const file of files) {
        const data = fs.readFileSync(file);
        const gz = zlib.gzipSync(data, { level: 9 }).length;
        all += data.length;
        packed += gz;
        if (files.length > 1) console.log(`| ${label} | ${path.basename(file)} | ${data.length.toLocaleString('en-US')} | ${gz.toLocaleString('en-US')} |`);
      }
      console.log(`| ${label} | ${files.length > 1 ? `all ${files.length} files` : path.basename(files[0])} | ${kb(all)} | ${kb(packed)} |`);
    };
    weigh('hosted', fs.readdirSync(pageDir).sort().map((file) => path.join(pageDir, file)));
    weigh('single file', [single]);
    console.log();

    const server = await new Server(pageDir).start();
    const benchServer = await new Server(benchDir).start();
    const rows = [];
    const colds = [];
    const steps = [];
    const memory = [];
    const twenty = [];
    for (let i = 0; i < 20; i++) {
      const file = path.join(work, `image ${i + 1}.smc`);
      fs.writeFileSync(file, image);
      twenty.push(file);
    }
    // Two hundred given at once: hard links of one image, which cost no disk.
    const hundreds = [];
    for (let i = 0; i < 200; i++) {
      const file = path.join(work, `many ${i + 1}.smc`);
      fs.linkSync(given, file);
      hundreds.push(file);
    }
    const many = [];
    try {
      for (const name of ['chromium', 'firefox', 'webkit']) {
        const browser = await new Browser(name).launch();
        const pid = browser.process ? browser.process.pid : browser.browser.process().pid;
        try {
          for (const [label, url] of [['hosted', `${server.origin}/`], ['single file', `file://${single}`]]) {
            const page = await browser.newPage();
            await page.goto(url);
            await ready(page);
            const ms = [];
            const hashMs = [];
            for (let run = 0; run <= runs; run++) {
              await page.evaluate(() => document.getElementById('clear').click());
              await giveFiles(page, [given]);
              const [result] = await waitResults(page, 1);
              if (result.lines !== [...Mother2.lines, '4194816 bytes'].join('\n')) throw new Error(`unexpected result: ${JSON.stringify(result)}`);
              // The first warms the browser up.
              if (run > 0) {
                ms.push(result.ms);
                hashMs.push(await page.evaluate(() => Number(document.querySelector('#results > li').dataset.hashMs)));
              }
            }
            // The same image with the patch: given to the patched row shown.
            const patchMs = [];
            for (let run = 0; run <= runs; run++) {
              await page.evaluate(() => document.getElementById('clear').click());
              await giveFiles(page, [given, patch]);
              // The patched row first, above the image's.
              const [result] = await waitResults(page, 2);
              if (result.outcome !== 'patched') throw new Error(`unexpected result: ${JSON.stringify(result)}`);
              if (run > 0) patchMs.push(result.ms);
            }
            rows.push([name, label, ms, hashMs, patchMs]);
            if (label === 'hosted') {
              // The same, with no patcher running (it ends a second after its
              // last patch): given at once, and dropped after a drag over the
              // page, which starts it.
              const cold = [[], []];
              for (let run = 0; run < Math.min(runs, 10); run++) {
                for (const [k, dragged] of [[0, false], [1, true]]) {
                  await page.evaluate(() => document.getElementById('clear').click());
                  await new Promise((resolve) => setTimeout(resolve, 1500));
                  if (dragged) {
                    await page.evaluate(async () => {
                      const files = new DataTransfer();
                      files.items.add(new File(['x'], 'hack.bps'));
                      const drag = (type) => document.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: files }));
                      drag('dragenter');
                      // About the least a drag takes.
                      await new Promise((resolve) => setTimeout(resolve, 150));
                      drag('dragleave');
                    });
                  }
                  await giveFiles(page, [given, patch]);
                  const [result] = await waitResults(page, 2);
                  if (result.outcome !== 'patched') throw new Error(`unexpected result: ${JSON.stringify(result)}`);
                  cold[k].push(result.ms);
                }
              }
              colds.push([name, median(ms), ...cold]);
              // Memory: the browser's processes, with twenty results held and after Clear.
              // Chromium's driver also collects the garbage and weighs the page's own heap.
              const heap = () => browser.heap(page);
              await page.evaluate(() => document.getElementById('clear').click());
              const before = [treeRss(pid), await heap()];
              await giveFiles(page, twenty);
              await waitResults(page, 20);
              const held = [treeRss(pid), await heap()];
              await page.evaluate(() => document.getElementById('clear').click());
              const heapLeft = await heap();
              // A moment for the collector.
              await new Promise((resolve) => setTimeout(resolve, 3000));
              memory.push([name, before, held, [treeRss(pid), heapLeft]]);
              if (name === 'chromium') many.push(await peak(page, pid, hundreds, heap));
              // After the memory's figures, which the bytes handed to the page for these would weigh on;
              // on the same page with the applier's name kept, side by side with the floors.
              const load = await loadToFirst(page, url, given, runs);
              await page.goto(`${benchServer.origin}/page/`);
              await ready(page);
              const patched = await patchSteps(page, expanded, fs.readFileSync(patch), ipsPatch, floorWasm, runs);
              const floorPage = `${benchServer.origin}/floor.html`;
              await page.goto(floorPage);
              await ready(page);
              const floorRow = await givenToShown(page, given, runs);
              steps.push([name, patched, load, median(ms), floorRow, await loadToFirst(page, floorPage, given, runs)]);
            }
            await page.close();
          }
        } finally {
          await browser.close();
        }
      }
    } finally {
      await server.stop();
      await benchServer.stop();
    }

    const nativeMs = [];
    const copy = path.join(work, 'native.smc');
    for (let run = 0; run < runs; run++) {
      fs.copyFileSync(given, copy);
      const started = process.hrtime.bigint();
      const done = spawnSync(native, [copy], { stdio: 'ignore' });
      nativeMs.push(Number(process.hrtime.bigint() - started) / 1e6);
      if (done.status !== 0) throw new Error(`${native} failed`);
    }
    const whole = median(nativeMs);
    console.log(`| ${USUAL.toLocaleString('en-US')}-byte image, median of ${runs} | given to shown | of it, hashing | command line, whole run | ratio |`);
    console.log('|---|---|---|---|---|');
    for (const [name, label, ms, hashMs] of rows) {
      console.log(`| ${name}, ${label} | ${median(ms).toFixed(1)} ms (min ${Math.min(...ms).toFixed(1)}, max ${Math.max(...ms).toFixed(1)}) | ${median(hashMs).toFixed(1)} ms | ${whole.toFixed(1)} ms | ${(median(ms) / whole).toFixed(1)} |`);
    }
    console.log();
    console.log(`| median of ${runs} | the image expanded | the image and a ${fs.statSync(patch).size.toLocaleString('en-US')}-byte BPS, patched | ratio |`);
    console.log('|---|---|---|---|');
    for (const [name, label, ms, , patchMs] of rows) {
      console.log(`| ${name}, ${label} | ${median(ms).toFixed(1)} ms | ${median(patchMs).toFixed(1)} ms | ${(median(patchMs) / median(ms)).toFixed(2)} |`);
    }
    console.log();
    console.log(`| hosted page, median of ${Math.min(runs, 10)} | the image expanded | the image and the BPS, no patcher running | ratio | the same, dropped after a drag over the page | ratio |`);
    console.log('|---|---|---|---|---|---|');
    for (const [name, alone, given, dragged] of colds) {
      console.log(`| ${name} | ${alone.toFixed(1)} ms | ${median(given).toFixed(1)} ms | ${(median(given) / alone).toFixed(2)} | ${median(dragged).toFixed(1)} ms | ${(median(dragged) / alone).toFixed(2)} |`);
    }
    console.log();
    console.log(`| median of ${runs}, hosted page | the page's patch step, ${fs.statSync(patch).size.toLocaleString('en-US')}-byte BPS | the same, ${ipsPatch.length.toLocaleString('en-US')}-byte IPS | floor: copy, edit, three CRC32s | BPS / floor | IPS / floor | BPS, calls back to back | / floor |`);
    console.log('|---|---|---|---|---|---|---|---|');
    for (const [name, [bpsMs, ipsMs, floorMs, backMs]] of steps) {
      const least = median(floorMs);
      console.log(`| ${name} | ${median(bpsMs).toFixed(1)} ms | ${median(ipsMs).toFixed(1)} ms | ${least.toFixed(2)} ms | ${(median(bpsMs) / least).toFixed(2)} | ${(median(ipsMs) / least).toFixed(2)} | ${median(backMs).toFixed(1)} ms | ${(median(backMs) / least).toFixed(2)} |`);
    }
    console.log();
    console.log(`| hosted page | given to shown, median of ${runs} | floor page: read, grow, CRC32 and SHA-1, show | ratio | load to first result, median of ${Math.min(runs, 10)} | floor page | ratio |`);
    console.log('|---|---|---|---|---|---|---|');
    for (const [name, , loadMs, rowMs, floorRow, floorLoad] of steps) {
      console.log(`| ${name} | ${rowMs.toFixed(1)} ms | ${median(floorRow).toFixed(1)} ms | ${(rowMs / median(floorRow)).toFixed(2)} | ${median(loadMs).toFixed(0)} ms | ${median(floorLoad).toFixed(0)} ms | ${(median(loadMs) / median(floorLoad)).toFixed(2)} |`);
    }
    console.log();
    console.log('| browser, hosted page | its processes (Pss) before | with 20 results | 3 s after Clear |');
    console.log('|---|---|---|---|');
    const both = ([rss, heap]) => `${mb(rss)}${heap === null ? '' : ` (page heap ${(heap / 1048576).toFixed(1)} MB)`}`;
    for (const [name, before, held, left] of memory) console.log(`| ${name} | ${both(before)} | ${both(held)} | ${both(left)} |`);
    console.log();
    console.log('| Chromium, hosted page | files given at once | peak of its processes (Pss) | page heap with them held |');
    console.log('|---|---|---|---|');
    for (const [n, most, held] of many) console.log(`| chromium | ${n} | ${mb(most)} | ${mb(held)} |`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
