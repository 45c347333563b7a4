// The figures bench/web prints; see there.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { Browser, Server, giveFiles, ready, waitResults } = require('../tests/web/browser.js');

const USUAL = 3146240;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const kb = (n) => `${n.toLocaleString('en-US')} (${(n / 1000).toFixed(1)} KB)`;

async function main() {
  const [native, pageDir, single, runsText] = process.argv.slice(2);
  const runs = Number(runsText);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrast-bench-web-'));
  try {
    const image = Buffer.alloc(USUAL);
    image.write('MOTHER-2       ', 0x101c0, 'latin1');
    const given = path.join(work, 'bench.smc');
    fs.writeFileSync(given, image);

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
    const rows = [];
    try {
      for (const name of ['chromium', 'firefox']) {
        const browser = await new Browser(name).launch();
        try {
          for (const [label, url] of [['hosted', `${server.origin}/`], ['single file', `file://${single}`]]) {
            const page = await browser.newPage();
            await page.goto(url);
            await ready(page);
            const ms = [];
            for (let run = 0; run <= runs; run++) {
              await page.evaluate(() => document.getElementById('clear').click());
              await giveFiles(page, [given]);
              const [result] = await waitResults(page, 1);
              if (result.lines !== 'Mother 2 ROM loaded. Expanding.\n4194816 bytes') throw new Error(`unexpected result: ${JSON.stringify(result)}`);
              if (run > 0) ms.push(result.ms); // the first warms the browser up
            }
            rows.push([name, label, ms]);
            await page.close();
          }
        } finally {
          await browser.close();
        }
      }
    } finally {
      await server.stop();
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
    console.log(`| ${USUAL.toLocaleString('en-US')}-byte image, median of ${runs} | given to shown | command line, whole run | ratio |`);
    console.log('|---|---|---|---|');
    for (const [name, label, ms] of rows) {
      console.log(`| ${name}, ${label} | ${median(ms).toFixed(1)} ms (min ${Math.min(...ms).toFixed(1)}, max ${Math.max(...ms).toFixed(1)}) | ${whole.toFixed(1)} ms | ${(median(ms) / whole).toFixed(1)} |`);
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
