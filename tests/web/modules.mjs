// The page's modules under Node.js as the build bundles them (node --import
// this): a package's name ('fflate') found in the tests' packages
// (NODE_PATH), as esbuild finds it in the page's; and tovrast:build, the
// module of the build's parts, made from the tree: the known dumps, the
// English words, an empty WebAssembly module, and no runtime (the tests call
// none).
import fs from 'node:fs';
import { register } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { isMainThread } from 'node:worker_threads';
import zlib from 'node:zlib';

const Built = 'tovrast:build';
const web = new URL('../../web/', import.meta.url);

if (isMainThread) {
  register(import.meta.url);
  // Node.js 18 has the browsers' crypto only as a module.
  if (!globalThis.crypto) globalThis.crypto = (await import('node:crypto')).webcrypto;
}

export async function resolve(specifier, context, next) {
  if (specifier === Built) return { url: Built, shortCircuit: true };
  try {
    return await next(specifier, context);
  } catch (error) {
    if (error.code !== 'ERR_MODULE_NOT_FOUND' || /^[./]|^[a-z]+:/.test(specifier) || !process.env.NODE_PATH) throw error;
    return next(specifier, { ...context, parentURL: pathToFileURL(path.join(process.env.NODE_PATH, 'tests.js')).href });
  }
}

// As web/assemble.py's packed() stores them.
const packed = (data) => zlib.deflateRawSync(data, { level: 9 }).toString('base64');

export async function load(url, context, next) {
  if (url !== Built) return next(url, context);
  const read = (name) => fs.readFileSync(new URL(name, web), 'utf8');
  const english = JSON.parse(read('strings/en.json'));
  const words = JSON.stringify([Object.keys(english), { en: Object.values(english) }]);
  const source = [
    `export const TovrastWasm = '${packed(Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]))}';`,
    `export const TovrastDumps = ${read('known-dumps.json')};`,
    `export const TovrastWords = '${packed(Buffer.from(words))}';`,
    "export function tovrastRuntime() { throw new Error('no runtime in the unit tests'); }",
  ].join('\n');
  return { format: 'module', source, shortCircuit: true };
}
