// The page's "Make a patch" on the pairs bench/encode wrote, in Chromium,
// Firefox and WebKit: the time from the base chosen to the patch offered
// (made in the module's worker and applied back there), and its size.
//   node bench/encode-web.js PAGE_DIR PAIRS_DIR
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { Browser, Server, ready, giveFiles } = require('../tests/web/browser.js');

async function main() {
  const [pageDir, pairs] = process.argv.slice(2);
  const names = fs.readdirSync(pairs).filter((name) => name.endsWith('.target')).map((name) => name.slice(0, -7)).sort();
  const server = await new Server(pageDir).start();
  console.log('| pair | engine | BPS, bytes | time, s (best of 3) |');
  console.log('|---|---|---|---|');
  try {
    for (const engine of ['chromium', 'firefox', 'webkit']) {
      const browser = await new Browser(engine).launch();
      try {
        const page = await browser.newPage();
        await page.goto(`${server.origin}/`);
        await ready(page);
        await page.evaluate(() => document.getElementById('make-open').click());
        for (const name of names) {
          let best = Infinity;
          let size = 0;
          for (let run = 0; run < 3; run++) {
            await page.evaluate(() => document.getElementById('make-out').replaceChildren());
            await giveFiles(page, [path.join(pairs, `${name}.source`), path.join(pairs, `${name}.target`)], 'make-files');
            await page.waitForFunction(() => document.querySelector('#make-out .ask button') !== null, { timeout: 60000 });
            // Timed in the page, from the click that chooses the base to the patch offered.
            const [ms, what] = await page.evaluate(() => new Promise((resolve) => {
              const out = document.getElementById('make-out');
              const start = performance.now();
              new MutationObserver((changes, observer) => {
                if (!out.dataset.made) return;
                observer.disconnect();
                resolve([performance.now() - start, out.querySelector('.what').textContent]);
              }).observe(out, { attributes: true, childList: true, subtree: true });
              out.querySelector('.ask button').click();
            }));
            best = Math.min(best, ms / 1000);
            size = Number(/, ([\d,]+) bytes:/.exec(what)[1].replace(/,/g, ''));
          }
          console.log(`| ${name} | ${engine} | ${size} | ${best.toFixed(3)} |`);
        }
        await page.close();
      } finally {
        await browser.close();
      }
    }
  } finally {
    await server.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
