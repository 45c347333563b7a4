// The names results are saved under, in a download or in the zip: made from
// the name given, which may hold a path, characters no system takes in a
// file's name, or more bytes than a file system allows.
export const tovrastNames = (() => {
  'use strict';
  // Linux and macOS allow 255 bytes, but a browser writes a download under
  // a longer name while it comes: Chromium cancels one of more than 244
  // bytes, Firefox one of more than 241, and Firefox ESR 140 cuts a name
  // to 208 bytes itself.
  const MaxBytes = 200;
  const encoder = new TextEncoder();
  const size = (text) => encoder.encode(text).length;
  // Control characters, and those that turn text around: with U+202E,
  // "gpj.exe" shows as "exe.jpg".
  // And those of no width, which make two names that look alike differ
  // (joiners stay: emoji and Persian and Indic letters need them).
  const Unseen = /[\u0000-\u001f\u007f-\u009f\u061c\u180e\u200b\u200e\u200f\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/g;
  // What Windows takes in no name.
  const Refused = /[<>:"|?*]/g;
  // Windows' devices, which a whole name before its first dot or colon, its
  // spaces off, must not be ("CON.smc", "con .x.smc", "COM¹.smc"): asked of
  // the name with its extension, which is where "CON.ips" becomes "CON.smc".
  const Device = /^(con|prn|aux|nul|com[0-9\u00b9\u00b2\u00b3]|lpt[0-9\u00b9\u00b2\u00b3]|conin\$|conout\$) *([.:]|$)/i;

  // The given name's stem, its last extension off, fit to go before `tail`
  // (" (expanded).smc"): the last part of a path only, nothing unseen, what
  // Windows refuses as "_", no dot or space in front, and cut where it must
  // be, a character at a time, for the whole to fit.
  function saveAs(name, tail) {
    const base = name.split(/[/\\]/).pop();
    return fit(base.replace(/\.[^.]*$/, '') || base, tail);
  }

  // The same for a stem of the page's making (a patched image's, from its
  // patch's name and its image's), which has no extension to take off.
  function fit(given, tail) {
    // Each accented letter in one form (NFC): to macOS, "é" as one character or as two is one name.
    const stem = given.normalize('NFC').replace(/[/\\]/g, '_').replace(Unseen, '').replace(Refused, '_')
      .replace(/^[\s.]+/, '').replace(/\s+$/, '');
    // A half of a pair of UTF-16 units alone (a name from a broken file
    // system) is a character of its own in UTF-8.
    const characters = Array.from(stem || 'image', (c) => (c.length === 1 && /[\ud800-\udfff]/.test(c) ? '\ufffd' : c));
    const room = MaxBytes - size(tail);
    let bytes = size(characters.join(''));
    while (bytes > room) bytes -= size(characters.pop());
    const name = `${characters.join('').replace(/\s+$/, '')}${tail}`;
    return Device.test(name) ? `_${name}` : name;
  }

  // A name as systems that take no case compare it: "A.smc" is "a.smc" there.
  const folded = (name) => name.normalize('NFC').toUpperCase().toLowerCase();

  return { MaxBytes, saveAs, fit, folded };
})();
