// The page as one file, opened from disk in Chromium, Firefox and WebKit:
// each gets the tool ready and expands a synthetic image given to it, whose
// download is the size of an expanded image. For scripts/check-release, which
// runs it with no network.
//
// Usage: node tests/web/open-single.js FILE   (under tests/web/xvfb, for WebKit)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Browser, click, giveFiles, ready, waitResults } = require('./browser.js');
const { TITLE, Mother2 } = require('./images.js');

async function main() {
  const single = path.resolve(process.argv[2]);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrast-open-single-'));
  try {
    const image = Buffer.alloc(3146240);
    image.write(Mother2.title, TITLE, 'latin1');
    const given = path.join(work, 'image.smc');
    fs.writeFileSync(given, image);
    for (const name of ['chromium', 'firefox', 'webkit']) {
      const browser = await new Browser(name).launch();
      try {
        const page = await browser.newPage();
        await page.goto(`file://${single}`);
        await ready(page);
        await giveFiles(page, [given]);
        const [row] = await waitResults(page, 1);
        if (row.outcome !== 'expanded') throw new Error(`${name}: ${JSON.stringify(row)}`);
        await click(page, 'Download');
        const size = (await browser.download('image (expanded).smc')).length;
        if (size !== 4194816) throw new Error(`${name}: the download has ${size} bytes`);
        console.log(`ok: ${path.basename(single)} from disk in ${name}: the tool ready, an image expanded and downloaded`);
      } finally {
        await browser.close();
      }
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
