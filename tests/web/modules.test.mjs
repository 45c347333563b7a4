// The page's modules use no name they neither declare nor import, but the
// browsers' own: a name another part defines, read as a global, would work
// only where the bundle happens to put that part first. Run by tests/web/run.
import { it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';

const WEB = fileURLToPath(new URL('../../web/', import.meta.url));
// What browsers give a page and its workers (onmessage, postMessage), and
// createTovrast, the tool's runtime, which tovrast:build makes a global for
// the page's tests to put a fault into a run.
const Browser = ['Blob', 'MessageChannel', 'TextDecoder', 'TextEncoder', 'URL', 'WebAssembly', 'Worker', 'atob',
  'clearTimeout', 'crypto', 'document', 'localStorage', 'navigator', 'onmessage', 'performance', 'postMessage',
  'requestAnimationFrame', 'setTimeout', 'window', 'createTovrast'];

const eslint = new ESLint({
  cwd: WEB,
  overrideConfigFile: true,
  overrideConfig: [{
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: Object.fromEntries(Browser.map((name) => [name, 'readonly'])) },
    rules: { 'no-undef': 'error' },
  }],
});
const said = (results) => results.flatMap((result) => result.messages.map((message) =>
  `${path.basename(result.filePath)}:${message.line}: ${message.message}`));
// Every module of the page: those web/page.js imports, and theirs.
const modules = ['page.js'];
for (const name of modules) {
  for (const [, part] of fs.readFileSync(path.join(WEB, name), 'utf8').matchAll(/^import (?:.* from )?'\.\/([\w-]+\.js)';$/gm)) {
    if (!modules.includes(part)) modules.push(part);
  }
}

it('imports every name a module uses that it does not declare', async () => {
  assert.ok(modules.length >= 13, modules.join(' '));
  assert.deepEqual(said(await eslint.lintFiles(modules)), []);
});

// Each module with one of its imports taken out: a part's, the build's, a package's.
it('finds a name used without its import', async () => {
  const cases = [
    ['rows.js', "import { tovrastNames } from './names.js';\n", 'tovrastNames'],
    ['tool.js', "import { TovrastDumps, TovrastWasm } from 'tovrast:build';\n", 'TovrastWasm'],
    ['zip.js', "import { Inflate } from 'fflate';\n", 'Inflate'],
  ];
  for (const [file, line, name] of cases) {
    const source = fs.readFileSync(path.join(WEB, file), 'utf8');
    assert.ok(source.includes(line), `${file} has no ${line}`);
    const [result] = await eslint.lintText(source.replace(line, ''), { filePath: path.join(WEB, file) });
    assert.ok(result.messages.some((message) => message.message === `'${name}' is not defined.`), `${file} without ${name}: ${said([result])}`);
  }
});
