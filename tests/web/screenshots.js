// Screenshots of the page to look at: Chromium, Firefox and WebKit, 1280x800
// and 320x640, light and dark, with one, four and twenty files, each as the
// window shows it once the results are in (and the page before any file; the
// whole page with four, the first row's details open); and in Japanese, the
// page before any file and with four. In both languages, an image given with
// patches: one patched row and two refused (the whole page); a hack's .zip
// with its ROM, an IPS whose form nothing tells, and entries damaged,
// bzip2-packed and encrypted; a hack's .zip of two patches in sequence and
// its readme, given with its ROM: the patched row above the ROM; and an image
// given with an EBP, whose title, author and description show, and an xdelta
// patch, named.
// TOVRAST_BROWSERS="chromium" (or another, or two) takes those only.
// Run through tests/web/run NATIVE_TOOL --screenshots DIR.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Browser, Server, giveFiles, ready, waitResults } = require('./browser.js');
const { bps, ups, ips } = require('./patches.js');
const { zipOf } = require('./zips.js');
const { TITLE, HEADERLESS_TITLE, EarthBound, Mother2, BadDump } = require('./images.js');

function image(size, title, offset = TITLE) {
  const data = Buffer.alloc(size, 0x5a);
  data.write(title, offset, 'latin1');
  return data;
}

async function main() {
  const out = path.resolve(process.argv[2]);
  fs.mkdirSync(out, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrast-web-shots-'));
  // Removed however the shots end, a failure while making their files too.
  try {
    await shoot(out, work);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`screenshots in ${out}`);
}

async function shoot(out, work) {
  const file = (name, data) => {
    fs.writeFileSync(path.join(work, name), data);
    return path.join(work, name);
  };
  const one = [file('EarthBound.smc', image(3146240, EarthBound.title))];
  const all = [
    file('Mother_2_Gyiyg_no_Gyakushuu_(Japan)_translated_and_patched_with_a_very_long_file_name.smc', image(3146240, Mother2.title)),
    file('already expanded.smc', image(4194816, EarthBound.title)),
    file('マザー2 ギーグの逆襲（日本語版）とても長いファイル名.sfc', image(3145728, Mother2.title, HEADERLESS_TITLE)),
    file('EarthBound (USA).sfc', image(3145728, BadDump.title, HEADERLESS_TITLE)),
    file('notes.txt', Buffer.from('not an image\n')),
  ];
  const four = all.filter((name) => !name.includes('マザー2'));
  const japanese = all.filter((name) => !name.startsWith(path.join(work, 'Mother_2')));
  // The image as given with a hack's BPS for it, one for another image and a UPS cut short.
  const base = image(3146240, EarthBound.title);
  const hacked = Buffer.from(base);
  hacked.fill(0x33, 0x200000, 0x210000);
  const elsewhere = image(4194816, Mother2.title);
  const patched = [file('EarthBound.smc', base), file('EarthBound Translation v1.2.bps', bps(base, hacked)),
    file('Mother 2 hack.bps', bps(elsewhere, elsewhere.subarray(0, 4096))), file('damaged.ups', ups(base, hacked).subarray(0, 40))];
  // Five rows: the ROM, three entries it cannot use, and the patched ROM.
  const zipped = [file('EarthBound Hack v1.0.zip', zipOf([
    { name: 'EarthBound.smc', data: base },
    { name: 'damaged.smc', data: image(3146240, EarthBound.title), crc: 0x12345678 },
    { name: 'bzip2.smc', data: image(3146240, EarthBound.title), method: 12 },
    { name: 'secret.smc', data: image(3146240, EarthBound.title), flags: 1 },
    { name: 'readme.txt', data: Buffer.from('Apply the patch.\n') },
    { name: 'EarthBound Hack v1.0.ips', data: ips([[0x10200, Buffer.alloc(700, 0x44)]]) },
  ]))];
  // A translation and a hack made on it, in the hack's .zip with its readme.
  const translated = Buffer.from(base);
  translated.write('TRANSLATED', 0x20000, 'latin1');
  const hack = Buffer.from(translated);
  hack.fill(0x44, 0x280000, 0x280400);
  const shipped = [file('EarthBound.smc', base), file('Cool Hack v1.0.zip', zipOf([
    { name: 'Cool Hack/readme.txt', data: Buffer.from('Apply both patches to a headered ROM.\n') },
    { name: 'Cool Hack/1 translation.bps', data: bps(base, translated) },
    { name: 'Cool Hack/2 hack.bps', data: bps(translated, hack) },
  ]))];
  const rowsOf = { zip: 6, hack: 2 };
  const metadata = JSON.stringify({ patcher: 'EBPatcher', title: 'EarthBound Beginnings of the End', author: 'A Hacker <and friends>',
    description: `A new story in the old world.\n${'Onett has changed since the meteor fell; the town asks for help. '.repeat(6)}` });
  const ebp = [file('EarthBound.smc', base), file('Beginnings v2.ebp', Buffer.concat([ips([[0x10200, Buffer.alloc(700, 0x44)]]), Buffer.from(metadata)])),
    file('Beginnings v2.xdelta', Buffer.concat([Buffer.from([0xd6, 0xc3, 0xc4, 0]), Buffer.alloc(200, 0x11)]))];
  const twenty = [...four];
  for (let i = 1; twenty.length < 20; i++) twenty.push(file(`image ${i}.smc`, image(3146240 + i * 256, EarthBound.title)));

  const server = await new Server(process.env.TOVRAST_PAGE).start();
  try {
    for (const name of (process.env.TOVRAST_BROWSERS || 'chromium firefox webkit').split(/\s+/).filter(Boolean)) {
      for (const [scheme, language] of [['light', 'en'], ['dark', 'en'], ['light', 'ja'], ['dark', 'ja']]) {
        const browser = await new Browser(name, { dark: scheme === 'dark', language: language === 'ja' ? 'ja-JP' : 'en-US' }).launch();
        const shots = language === 'ja' ? [[0, []], [4, japanese], ['patch', patched], ['zip', zipped], ['hack', shipped], ['ebp', ebp]]
          : [[0, []], [1, one], [4, four], [20, twenty], ['patch', patched], ['zip', zipped], ['hack', shipped], ['ebp', ebp]];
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
                await waitResults(page, rowsOf[count] || files.length);
              }
              if (count === 'patch') {
                await page.evaluate(() => document.querySelectorAll('#results details').forEach((details) => { details.open = true; }));
              }
              await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
              await page.screenshot({ path: path.join(out, `${name}-${width}x${height}-${scheme}${tag}-${count}.png`) });
              // Four rows, of four outcomes, the first one's details open: the whole page; the patches', the zips' and the EBP's too.
              if (count === 4 || count === 'patch' || count === 'zip' || count === 'hack' || count === 'ebp') {
                await page.evaluate(() => { document.querySelector('details').open = true; });
                await page.waitForFunction(() => document.querySelector('details').dataset.hashed === 'shown');
                const whole = path.join(out, `${name}-${width}x${height}-${scheme}${tag}-${count}-whole.png`);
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
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
