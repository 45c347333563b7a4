// The zips of web/zip.js, without a browser: that of "Download all" made
// into a file and read back by the archivers the page's users have (Windows'
// own through .NET), and those given to the page read as its reader reads
// them, with fflate's inflater at the page's pin. Run by tests/web/run.
import { it, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { tovrastZip, tovrastZipParts as partsOf, tovrastZipped, tovrastIsZip } from '../../web/zip.js';
import { bytes } from './images.js';
import { zipOf, crc } from './zips.js';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrast-zip-test-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));
let folders = 0;
const folder = () => fs.mkdtempSync(path.join(scratch, `${++folders}-`));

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

it('makes parts of at most the size asked, headers and directory counted, in order', async () => {
  const files = [['a.smc', bytes(400, 1)], ['b.smc', bytes(300, 2)], ['c.smc', bytes(100, 3)], ['d.smc', bytes(700, 4)], ['e.smc', bytes(1, 5)]];
  const sizes = files.map(([name, data]) => [name, data.length]);
  // The parts as plain arrays: they come from the page's realm.
  const tovrastZipParts = (...args) => JSON.parse(JSON.stringify(partsOf(...args)));
  // The whole zip's size, and one byte less: one part, then two.
  const whole = (await tovrastZip(files, WHEN).arrayBuffer()).byteLength;
  assert.deepEqual(tovrastZipParts(sizes, whole), [[0, 1, 2, 3, 4]]);
  assert.deepEqual(tovrastZipParts(sizes, whole - 1), [[0, 1, 2, 3], [4]]);
  for (const most of [900, 1000, 1200]) {
    const parts = tovrastZipParts(sizes, most);
    assert.deepEqual(parts.flat(), [0, 1, 2, 3, 4], `${most}: each file once, in order`);
    for (const part of parts) {
      const made = await tovrastZip(part.map((i) => files[i]), WHEN).arrayBuffer();
      assert.ok(made.byteLength <= most, `${most}: a part of ${made.byteLength} bytes`);
    }
  }
  // 500 MB by default: 150 expanded images in two parts, none near the 4 GiB where offsets wrap.
  assert.deepEqual(tovrastZipParts(Array.from({ length: 150 }, (_, i) => [`${i} (expanded).smc`, 4194816])).map((part) => part.length), [119, 31]);
});

// What the reader makes of each entry: its trouble, or its bytes unpacked.
async function read(zip, most) {
  const { entries, unpack } = tovrastZipped(zip, most, async () => {});
  const out = [];
  for (const entry of entries) {
    let got = entry.trouble ? `${entry.trouble}${entry.trouble === 'method' ? ` ${entry.method}` : ''}` : null;
    if (!got) got = await unpack(entry).then((data) => Buffer.from(data), (error) => error.why);
    out.push([entry.path, got]);
  }
  return out;
}

it('unpacks each sound entry whole, and names one it cannot as such, the rest read all the same', async () => {
  const rom = bytes(3146240, 7);
  const tail = bytes(70000, 8);
  const zip = zipOf([
    { name: 'roms/', data: Buffer.alloc(0), method: 0 },
    { name: 'roms/hack.smc', data: rom },
    { name: 'マザー2.sfc', data: tail, method: 0 },
    { name: 'one pass.smc', data: tail, later: true },
    { name: 'empty.txt', data: Buffer.alloc(0) },
    { name: '__MACOSX/._hack.smc', data: bytes(10, 9) },
    { name: 'crc.smc', data: rom, crc: 1234 },
    { name: 'short.smc', data: rom, size: 1048576 },
    { name: 'listed.smc', data: rom, listed: 1048576 },
    // Sums that hold for what the headers say, with more bytes behind them.
    { name: 'more.smc', data: rom, size: 1048576, crc: crc(rom.subarray(0, 1048576)) },
    { name: 'stored more.smc', data: tail, method: 0, size: 1000 },
    { name: 'renamed.smc', data: tail, own: 'RENAMED.smc' },
    { name: 'cut.smc', data: rom, packed: 1000 },
    { name: 'stored cut.smc', data: tail, method: 0, packed: 1000 },
    { name: 'later wrong.smc', data: tail, later: true, crc: 99 },
    { name: 'not deflate.smc', data: bytes(5000, 10), method: 8, packed: 0 },
    { name: 'bzip2.smc', data: tail, method: 12 },
    { name: 'deflate64.smc', data: tail, method: 9 },
    { name: 'lzma.smc', data: tail, method: 14 },
    { name: 'other.smc', data: tail, method: 77 },
    { name: 'aes.smc', data: tail, method: 99, flags: 1 },
    { name: 'zipcrypto.smc', data: tail, flags: 1 },
  ]);
  assert.deepEqual(await read(zip), [
    ['roms/hack.smc', Buffer.from(rom)],
    ['マザー2.sfc', Buffer.from(tail)],
    ['one pass.smc', Buffer.from(tail)],
    ['empty.txt', Buffer.alloc(0)],
    ['crc.smc', 'damaged'],
    // More than the headers say: stopped there, not cut to fit.
    ['short.smc', 'damaged'],
    // The directory and the entry's own header disagree: not unpacked at all.
    ['listed.smc', 'damaged'],
    ['more.smc', 'damaged'],
    ['stored more.smc', 'damaged'],
    ['renamed.smc', 'damaged'],
    ['cut.smc', 'damaged'],
    ['stored cut.smc', 'damaged'],
    ['later wrong.smc', 'damaged'],
    ['not deflate.smc', 'damaged'],
    ['bzip2.smc', 'method bzip2'],
    ['deflate64.smc', 'method Deflate64'],
    ['lzma.smc', 'method LZMA'],
    ['other.smc', 'method method 77'],
    ['aes.smc', 'encrypted'],
    ['zipcrypto.smc', 'encrypted'],
  ]);
});

it('unpacks no more than the bound all told, and gives a patch\'s first bytes alone', async () => {
  const image = bytes(1048576, 11);
  const zip = zipOf([1, 2, 3, 4].map((n) => ({ name: `${n}.smc`, data: image })));
  // A bound of three images: the fourth is not unpacked, nor is a later, smaller one.
  assert.deepEqual((await read(zip, 3 * 1048576)).map(([, got]) => (typeof got === 'string' ? got : got.length)), [1048576, 1048576, 1048576, 'budget']);
  // 256 MiB by default: five 64 MiB entries of zeros, 320 KB of zip.
  const zeros = Buffer.alloc(64 * 1024 * 1024);
  const bomb = zipOf([1, 2, 3, 4, 5].map((n) => ({ name: `${n}.smc`, data: zeros })));
  assert.ok(bomb.length < 400000);
  assert.deepEqual((await read(bomb)).map(([, got]) => (typeof got === 'string' ? got : got.length)), [...Array(4).fill(64 * 1024 * 1024), 'budget']);
  const patch = Buffer.concat([Buffer.from('PATCH'), bytes(200000, 12)]);
  const { entries, peek } = tovrastZipped(zipOf([{ name: 'patch.bin', data: patch }, { name: 'raw.bin', data: patch, method: 0 }]));
  for (const entry of entries) assert.deepEqual(Buffer.from(await peek(entry, 5)).toString(), 'PATCH', entry.path);
});

it('refuses at once a zip of more entries than a hack ships, one whose entries overlap, and one it cannot find its list in', () => {
  const rom = bytes(70000, 13);
  const one = { name: 'a.smc', data: rom };
  // The count alone is enough: no directory is read for it.
  const many = zipOf([one], { count: 1001 });
  // The 66 KB zip bomb's shape: every entry's header the first one's.
  const bomb = zipOf(Array.from({ length: 20 }, (_, i) => ({ name: `${i}.smc`, data: rom, at: i ? 0 : undefined })));
  const sound = zipOf([one, { name: 'b.smc', data: rom }]);
  const split = Buffer.from(sound);
  split.writeUInt16LE(1, split.length - 22 + 4);
  const cases = [
    [many, 'tooMany', 1001],
    [zipOf(Array.from({ length: 1000 }, (_, i) => ({ name: `${i}.txt`, data: Buffer.from('x'), method: 0 }))), null],
    [bomb, 'overlap'],
    [zipOf([one, { name: 'b.smc', data: rom, at: 0 }]), 'overlap'],
    [sound.subarray(0, sound.length - 30), 'notZip'],
    [new Uint8Array(30), 'notZip'],
    [split, 'form'],
    [sound, null],
  ];
  for (const [zip, why, n] of cases) {
    let error = null;
    try {
      tovrastZipped(zip);
    } catch (caught) {
      error = caught;
    }
    assert.equal(error && error.why, why, `${why}: ${error && error.stack}`);
    if (n) assert.equal(error.n, n);
  }
});
