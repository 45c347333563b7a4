// The names results are saved under (web/names.js), without a browser: what
// a name given becomes, and that it fits where it goes. Run by tests/web/run.
import { it } from 'node:test';
import assert from 'node:assert/strict';

import { tovrastNames } from '../../web/names.js';

const { saveAs, fit, folded, MaxBytes } = tovrastNames;
const size = (text) => Buffer.byteLength(text, 'utf8');
const TAIL = ' (expanded).smc';

it('saves each name as one every system takes, the form\'s extension kept', () => {
  const cases = [
    ['hack v1.2.smc', 'hack v1.2 (expanded).smc'],
    ['..\\..\\x.smc', 'x (expanded).smc'],
    ['../../x.smc', 'x (expanded).smc'],
    ['archive.zip/roms/x.sfc', 'x (expanded).smc'],
    ['a\u0000b\tc\u001f\u007fd\u0085.smc', 'abcd (expanded).smc'],
    ['photo\u202egpj.exe.smc', 'photogpj.exe (expanded).smc'],
    ['\u2067left\u2069 \u200fname\u061c.smc', 'left name (expanded).smc'],
    ['a<b>c:d"e|f?g*.smc', 'a_b_c_d_e_f_g_ (expanded).smc'],
    ['.hidden.smc', 'hidden (expanded).smc'],
    ['  spaced  .smc', 'spaced (expanded).smc'],
    ['CON.x.smc', '_CON.x (expanded).smc'],
    ['CON .x.smc', '_CON .x (expanded).smc'],
    ['con.smc', 'con (expanded).smc'],
    // One form of each letter, and nothing of no width.
    ['Pokémon.smc'.normalize('NFD'), 'Pok\u00e9mon (expanded).smc'],
    ['a\u200bb\ufeffc\u2060d\u180e.smc', 'abcd (expanded).smc'],
    ['', 'image (expanded).smc'],
    ['...', 'image (expanded).smc'],
    ['\u202e.smc', 'image (expanded).smc'],
    ['a\ud800b.smc', 'a\ufffdb (expanded).smc'],
    ['マザー2 🎮.sfc', 'マザー2 🎮 (expanded).smc'],
  ];
  for (const [given, want] of cases) assert.equal(saveAs(given, TAIL), want, JSON.stringify(given));
});

it('cuts a long name a character at a time to fit a download and a zip\'s entry', () => {
  // Under the 208 bytes Firefox ESR 140 cuts a download's name to.
  assert.ok(MaxBytes <= 208);
  const cases = [
    // 255 bytes, the most a Linux name holds: given whole, saved cut.
    ['a'.repeat(251) + '.smc', 'a'.repeat(MaxBytes - size(TAIL)) + TAIL, TAIL],
    ['b'.repeat(300) + '.sfc', 'b'.repeat(MaxBytes - size(' (expanded 12).sfc')) + ' (expanded 12).sfc', ' (expanded 12).sfc'],
    // Three bytes a character: none cut in two.
    ['マ'.repeat(120) + '.smc', 'マ'.repeat(Math.floor((MaxBytes - size(TAIL)) / 3)) + TAIL, TAIL],
    // Four bytes and two UTF-16 units a character.
    ['🎮'.repeat(100) + '.smc', '🎮'.repeat(Math.floor((MaxBytes - size(TAIL)) / 4)) + TAIL, TAIL],
    // No space left before the tail where the cut falls after one.
    [`${'c'.repeat(MaxBytes - size(TAIL) - 1)} d.smc`, 'c'.repeat(MaxBytes - size(TAIL) - 1) + TAIL, TAIL],
  ];
  for (const [given, want, tail] of cases) {
    const got = saveAs(given, tail);
    assert.equal(got, want, given.slice(0, 20));
    assert.ok(size(got) <= MaxBytes && size(got) > MaxBytes - 4, `${size(got)} bytes`);
    assert.ok(!got.includes('\ufffd'), 'a character cut in two');
  }
});

it('checks a patched image\'s name for a Windows device with its extension on, and compares names as systems that take no case do', () => {
  const cases = [
    // A patch named CON.ips gives CON.smc, which Windows opens as the console.
    ['CON', '.smc', '_CON.smc'],
    ['con ', '.sfc', '_con.sfc'],
    ['CON .x', '.smc', '_CON .x.smc'],
    ['aux', ' (2).smc', 'aux (2).smc'],
    ['COM1', '.smc', '_COM1.smc'],
    ['lpt\u00b9', '.smc', '_lpt\u00b9.smc'],
    ['CONIN$', '.smc', '_CONIN$.smc'],
    ['conout$', '.smc', '_conout$.smc'],
    ['COM10', '.smc', 'COM10.smc'],
    ['CONSOLE', '.smc', 'CONSOLE.smc'],
    ['\u200bNUL', '.smc', '_NUL.smc'],
  ];
  for (const [given, tail, want] of cases) assert.equal(fit(given, tail), want, JSON.stringify(given));
  for (const [a, b] of [['Pok\u00e9mon.smc', 'POKE\u0301MON.smc'], ['straße.smc', 'STRASSE.smc'], ['ΣΊΣΥΦΟΣ.smc', 'σίσυφος.smc']]) {
    assert.equal(folded(a), folded(b), `${a} and ${b}`);
  }
  assert.notEqual(folded('a.smc'), folded('b.smc'));
});
