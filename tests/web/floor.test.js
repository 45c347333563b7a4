// The oldest browsers the page works in (web/.browserslistrc): its scripts and
// the tool's runtime linted against them, with eslint-plugin-compat for the
// browsers' APIs and eslint-plugin-es-x for the language. Run by tests/web/run,
// which sets TOVRAST_ASSEMBLE (the build's arguments for web/assemble.py,
// which name the runtime).
'use strict';

const { it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const browserslist = require('browserslist');
const { ESLint } = require('eslint');
const compat = require('eslint-plugin-compat');
const esx = require('eslint-plugin-es-x');

const ROOT = path.resolve(__dirname, '../..');
const WEB = path.join(ROOT, 'web');
const args = fs.readFileSync(process.env.TOVRAST_ASSEMBLE, 'utf8').split('\n');
const RUNTIME = args[args.indexOf('--runtime') + 1];

// The language of ES2022 less what Safari 15.4 lacks of it; the APIs by the
// floor's browsers, found from web/ (a file without the floor falls back to
// browserslist's defaults, far newer, and the tests below fail).
const eslint = new ESLint({
  cwd: ROOT,
  overrideConfigFile: true,
  overrideConfig: [
    esx.configs['flat/restrict-to-es2022'],
    esx.configs['flat/restrict-to-es2022-intl-api'],
    {
      languageOptions: { ecmaVersion: 2022, sourceType: 'script' },
      linterOptions: { reportUnusedDisableDirectives: 'off' },
      plugins: { compat, 'es-x': esx },
      settings: { lintAllEsApis: true, browserslistOpts: { path: WEB } },
      rules: {
        'compat/compat': 'error',
        'es-x/no-class-static-block': 'error',
        'es-x/no-intl-segmenter': 'error',
      },
    },
    // The page's parts are modules; the tool's runtime and the service worker scripts.
    { files: ['web/*.js'], ignores: ['web/sw.js'], languageOptions: { sourceType: 'module' } },
  ],
});

const said = (results) => results.flatMap((result) => result.messages.map((message) =>
  `${path.relative(ROOT, result.filePath)}:${message.line}: ${message.message}`));

it('declares Chrome and Edge 109, Firefox 115, Safari and iOS 15.4 as its oldest browsers', () => {
  const oldest = {};
  for (const entry of browserslist(undefined, { path: WEB })) {
    const [name, version] = entry.split(' ');
    const low = parseFloat(version.split('-')[0]);
    if (!(name in oldest) || low < oldest[name]) oldest[name] = low;
  }
  assert.deepEqual(oldest, { chrome: 109, edge: 109, firefox: 115, safari: 15.4, ios_saf: 15.4 });
});

it('uses nothing its oldest browsers lack, nor does the runtime of the tool', async () => {
  const files = fs.readdirSync(WEB).filter((name) => name.endsWith('.js') && name !== 'sw.js')
    .map((name) => path.join(WEB, name));
  assert.ok(files.length >= 3, files.join(' '));
  const results = await eslint.lintFiles([...files, RUNTIME]);
  // The service worker has the build's values put in first.
  const worker = fs.readFileSync(path.join(WEB, 'sw.js'), 'utf8').replace('@FILES@', '[]').replace(/@[A-Z]+@/g, 'x');
  results.push(...await eslint.lintText(worker, { filePath: path.join(WEB, 'sw.js') }));
  assert.deepEqual(said(results), []);
});

// What the floor is there to catch, each newer than one of its browsers.
it('finds what is newer than its oldest browsers', async () => {
  const cases = [
    ['Promise.withResolvers();', 'Chrome 119'],
    ['[3, 1].toSorted();', 'Chrome 110'],
    ['new CompressionStream("gzip");', 'Safari 16.4'],
    ['/(?<=a)b/.test("ab");', 'Safari 16.4'],
    ['class A { static { A.x = 1; } }', 'Safari 16.4'],
    ['new Intl.Segmenter("ja");', 'Firefox 125'],
    ['/[\\p{L}--a]/v.test("b");', 'Chrome 112'],
  ];
  for (const [code, first] of cases) {
    const [result] = await eslint.lintText(code, { filePath: path.join(WEB, 'newer.js') });
    assert.ok(result.messages.length > 0, `${code} (since ${first}) passed`);
  }
});
