// What web/assemble.py has Node.js do, the text on standard input and the
// result on standard output, with the packages of web/package-lock.json in
// MODULES:
//   node bundle.mjs MODULES style           the style sheet made smaller by csso
//   node bundle.mjs MODULES worker          a script made smaller by terser
//   node bundle.mjs MODULES script WEB TARGETS [NAME...]
//       the page's modules bundled by esbuild from WEB/page.js, the input as
//       the module tovrast:build, then made smaller by terser; each NAME, a
//       part's export, made a global too, for the benchmark to call.
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [modules, step, web, targets, ...keep] = process.argv.slice(2);
const need = createRequire(join(modules, 'package.json'));
const input = readFileSync(0, 'utf8');

// Its rules kept in their order and as written (no restructuring).
const style = () => need('csso').minify(input, { restructure: false }).css;

// The names the parts share made short too: the script is the page's only one.
const smaller = async (code) => (await need('terser').minify(code, { compress: { passes: 3 }, mangle: true, toplevel: true, ecma: 2020 })).code;

async function script() {
  const parts = readdirSync(web).filter((name) => name.endsWith('.js')).sort();
  const made = keep.map((name) => {
    const part = parts.find((file) => readFileSync(join(web, file), 'utf8').includes(`export const ${name} `));
    return `import { ${name} } from './${part}'; globalThis.${name} = ${name};\n`;
  });
  const build = { name: 'tovrast-build', setup(on) {
    on.onResolve({ filter: /^tovrast:build$/ }, () => ({ path: 'build', namespace: 'tovrast' }));
    on.onLoad({ filter: /./, namespace: 'tovrast' }, () => ({ contents: input }));
  } };
  const done = await need('esbuild').build({
    stdin: { contents: `import './page.js';\n${made.join('')}`, resolveDir: web }, bundle: true, write: false, format: 'iife',
    target: targets.split(','), nodePaths: [modules], plugins: [build], charset: 'utf8', legalComments: 'none', minify: true,
    // The runtime's own lines for CommonJS (module.exports) go unused in a module.
    logOverride: { 'commonjs-variable-in-esm': 'silent' },
  });
  // After esbuild's own minifying, terser's takes 4.4 KB more off the page.
  return smaller(done.outputFiles[0].text);
}

const steps = { style, worker: () => smaller(input), script };
process.stdout.write((await steps[step]()).trim());
