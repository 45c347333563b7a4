// Screenshots of the page to look at: Chromium, Firefox and WebKit, 1280x800
// and 320x640, light and dark, with one, four and twenty files, each as the
// window shows it once the results are in (and the page before any file; the
// whole page with four, the first row's details open); and in Japanese, the
// page before any file and with four.
// Run through tests/web/run NATIVE_TOOL --screenshots DIR.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Browser, Server, giveFiles, ready, waitResults } = require('./browser.js');

function image(size, title, offset = 0x101c0) {
  const data = Buffer.alloc(size, 0x5a);
  data.write(title, offset, 'latin1');
  return data;
}

async function main() {
  const out = path.resolve(process.argv[2]);
  fs.mkdirSync(out, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrast-web-shots-'));
  const file = (name, data) => {
    fs.writeFileSync(path.join(work, name), data);
    return path.join(work, name);
  };
  const one = [file('EarthBound.smc', image(3146240, 'EARTH BOUND (J)'))];
  const all = [
    file('Mother_2_Gyiyg_no_Gyakushuu_(Japan)_translated_and_patched_with_a_very_long_file_name.smc', image(3146240, 'MOTHER-2       ')),
    file('already expanded.smc', image(4194816, 'EARTH BOUND (J)')),
    file('マザー2 ギーグの逆襲（日本語版）とても長いファイル名.sfc', image(3145728, 'MOTHER-2       ', 0xffc0)),
    file('EarthBound (USA).sfc', image(3145728, 'EARTH BOUND    ', 0xffc0)),
    file('notes.txt', Buffer.from('not an image\n')),
  ];
  const four = all.filter((name) => !name.includes('マザー2'));
  const japanese = all.filter((name) => !name.startsWith(path.join(work, 'Mother_2')));
  const twenty = [...four];
  for (let i = 1; twenty.length < 20; i++) twenty.push(file(`image ${i}.smc`, image(3146240 + i * 256, 'EARTH BOUND (J)')));

  const server = await new Server(process.env.TOVRAST_PAGE).start();
  try {
    for (const name of ['chromium', 'firefox', 'webkit']) {
      for (const [scheme, language] of [['light', 'en'], ['dark', 'en'], ['light', 'ja'], ['dark', 'ja']]) {
        const browser = await new Browser(name, { dark: scheme === 'dark', language: language === 'ja' ? 'ja-JP' : 'en-US' }).launch();
        const shots = language === 'ja' ? [[0, []], [4, japanese]] : [[0, []], [1, one], [4, four], [20, twenty]];
        const tag = language === 'ja' ? '-ja' : '';
        try {
          for (const [width, height] of [[1280, 800], [320, 640]]) {
            const phone = width < 500;
            for (const [count, files] of shots) {
              const page = await browser.newPage();
              await page.setViewport({ width, height, ...(name === 'chromium' && phone ? { isMobile: true, hasTouch: true } : {}) });
              if (name === 'chromium') await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
              await page.goto(`${server.origin}/`);
              await ready(page);
              if (files.length) {
                await giveFiles(page, files);
                await waitResults(page, files.length);
              }
              await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
              await page.screenshot({ path: path.join(out, `${name}-${width}x${height}-${scheme}${tag}-${count}.png`) });
              // Four rows, of four outcomes, the first one's details open: the whole page.
              if (count === 4) {
                await page.evaluate(() => { document.querySelector('details').open = true; });
                await page.waitForFunction(() => document.querySelector('details').dataset.hashed === 'shown');
                const whole = path.join(out, `${name}-${width}x${height}-${scheme}${tag}-4-whole.png`);
                if (page.driver) {
                  // WebDriver draws the window only: one as tall as the page.
                  const tall = await page.evaluate(() => document.documentElement.scrollHeight);
                  await page.setViewport({ width, height: tall });
                  await page.screenshot({ path: whole });
                  await page.setViewport({ width, height });
                } else {
                  await page.screenshot({ path: whole, fullPage: true });
                }
              }
              await page.close();
            }
          }
        } finally {
          await browser.close();
        }
      }
    }
  } finally {
    await server.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`screenshots in ${out}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
