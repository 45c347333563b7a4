// The zip of "Download all", without a browser: web/zip.js made into a file
// and read back by the archivers the page's users have (Windows' own through
// .NET). Run by tests/web/run.
'use strict';

const { it, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '../..');
// The parts as the page runs them, one after the other in one scope.
const source = ['web/sums.js', 'web/zip.js'].map((file) => fs.readFileSync(path.join(ROOT, file), 'utf8')).join('\n');
const { tovrastZip, tovrastIsZip } = vm.runInNewContext(`${source}\n({ tovrastZip, tovrastIsZip })`, { TextEncoder, Blob });

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrast-zip-test-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));
let folders = 0;
const folder = () => fs.mkdtempSync(path.join(scratch, `${++folders}-`));

const { bytes } = require('./images.js');

// As the page names them: a Japanese name, two of one stem, both forms, and an odd size.
const FILES = new Map([
  ['one (expanded).smc', bytes(66048, 1)],
  ['one (expanded 2).smc', bytes(65536, 2)],
  ['マザー2 テスト (expanded).sfc', bytes(70001, 3)],
  ['hack v1.2 (expanded).sfc', bytes(1, 4)],
  ['bare (expanded).smc', bytes(513, 5)],
]);
const WHEN = new Date(2026, 2, 4, 5, 6, 8);

// .NET's reader, that of Windows' PowerShell (Expand-Archive), in Mono's
// copy: "test" opens every entry, else it extracts. Built once, when first asked for.
const DOTNET = `using System.IO;
using System.IO.Compression;
static class Read {
  static void Main(string[] args) {
    if (args[0] != "test") { ZipFile.ExtractToDirectory(args[0], args[1]); return; }
    using (var zip = ZipFile.OpenRead(args[1]))
      foreach (var entry in zip.Entries) using (var data = entry.Open()) data.CopyTo(Stream.Null);
  }
}`;
let dotnet = null;
function reader() {
  if (!dotnet) {
    dotnet = path.join(folder(), 'read.exe');
    fs.writeFileSync(`${dotnet}.cs`, DOTNET);
    run(['mcs', '-r:System.IO.Compression.dll', '-r:System.IO.Compression.FileSystem.dll', `-out:${dotnet}`, `${dotnet}.cs`], 'the .NET reader builds');
  }
  return dotnet;
}

// Each reader: how it checks the archive (status 0 when sound), and how it
// extracts it into a folder. C.UTF-8, so that each writes the names as they are;
// the usual umask, so that what a file's mode is made of shows.
const env = { ...process.env, LC_ALL: 'C.UTF-8' };
process.umask(0o022);
const READERS = [
  ['Info-ZIP unzip', 'unzip', (zip) => ['unzip', '-t', zip], (zip, out) => ['unzip', '-q', zip, '-d', out]],
  ['7-Zip', 'p7zip-full', (zip) => ['7z', 't', zip], (zip, out) => ['7z', 'x', '-bd', `-o${out}`, zip]],
  ['libarchive', 'libarchive-tools', (zip) => ['bsdtar', '-tf', zip], (zip, out) => ['bsdtar', '-xf', zip, '-C', out]],
  ['Python zipfile', 'python3', (zip) => ['python3', '-c', `import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
assert all(i.date_time == (2026, 3, 4, 5, 6, 8) for i in z.infolist()), [i.date_time for i in z.infolist()]`, zip],
  (zip, out) => ['python3', '-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])', zip, out]],
  ['.NET (Mono)', 'mono-mcs, libmono-system-io-compression4.0-cil', (zip) => ['mono', reader(), 'test', zip], (zip, out) => ['mono', reader(), zip, out]],
];

function run([command, ...args], what) {
  const done = spawnSync(command, args, { env, encoding: 'utf8' });
  assert.ifError(done.error);
  assert.equal(done.status, 0, `${what}: ${[command, ...args].join(' ')}\n${done.stdout}${done.stderr}`);
  return done.stdout;
}

async function made(files) {
  const where = path.join(folder(), 'all.zip');
  fs.writeFileSync(where, Buffer.from(await tovrastZip(files, WHEN).arrayBuffer()));
  return where;
}

for (const [reader, debian, test, extract] of READERS) {
  it(`makes a zip that ${reader} (${debian}) tests sound and extracts whole`, async () => {
    const zip = await made(FILES);
    run(test(zip), `${reader} tests it`);
    const out = folder();
    run(extract(zip, out), `${reader} extracts it`);
    assert.deepEqual(fs.readdirSync(out).sort(), [...FILES.keys()].sort());
    for (const [name, data] of FILES) {
      assert.ok(fs.readFileSync(path.join(out, name)).equals(data), `${name} as given`);
      // A plain file that anyone may read, its owner write: as the zip's Unix mode says, where the reader takes it.
      assert.equal((fs.statSync(path.join(out, name)).mode & 0o7777).toString(8), '644', `${name}: its mode`);
    }
  });
}

it('knows a zip by its name or its first bytes, an empty one too', async () => {
  const empty = Buffer.from(await tovrastZip(new Map(), WHEN).arrayBuffer());
  const one = Buffer.from(await tovrastZip(new Map([['a.smc', bytes(600, 6)]]), WHEN).arrayBuffer());
  for (const [name, data, zip] of [['all.ZIP', bytes(600, 7), true], ['all', empty, true], ['all (1)', one, true],
    ['a.smc', bytes(600, 7), false], ['PK', Buffer.from('PK\x03'), false], ['a.smc', Buffer.from('PK\x01\x02rest'), false]]) {
    assert.equal(tovrastIsZip(name, data), zip, `${name}, ${data.length} bytes`);
  }
});

it('counts its entries in the end record, from a Map or an array, and holds nothing else', async () => {
  for (const files of [FILES, [...FILES], new Map()]) {
    const zip = Buffer.from(await tovrastZip(files, WHEN).arrayBuffer());
    const end = zip.length - 22;
    const n = [...files].length;
    assert.equal(zip.readUInt32LE(end), 0x06054b50, 'the end record last');
    assert.deepEqual([zip.readUInt16LE(end + 8), zip.readUInt16LE(end + 10)], [n, n], 'entries on this disk and in all');
    // The directory ends where the end record begins.
    assert.equal(zip.readUInt32LE(end + 16) + zip.readUInt32LE(end + 12), end);
  }
});
