// The names results are saved under, in a download or in the zip: made from
// the name given, which may hold a path, characters no system takes in a
// file's name, or more bytes than a file system allows.
const tovrastNames = (() => {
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
  const Unseen = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
  // What Windows takes in no name.
  const Refused = /[<>:"|?*]/g;
  // Windows' devices, which a name before its first dot must not be.
  const Device = /^(con|prn|aux|nul|com[0-9]|lpt[0-9]|conin\$|conout\$)\s*\./i;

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
    let stem = given.replace(/[/\\]/g, '_').replace(Unseen, '').replace(Refused, '_')
      .replace(/^[\s.]+/, '').replace(/\s+$/, '');
    if (Device.test(stem)) stem = `_${stem}`;
    // A half of a pair of UTF-16 units alone (a name from a broken file
    // system) is a character of its own in UTF-8.
    const characters = Array.from(stem || 'image', (c) => (c.length === 1 && /[\ud800-\udfff]/.test(c) ? '\ufffd' : c));
    const room = MaxBytes - size(tail);
    let bytes = size(characters.join(''));
    while (bytes > room) bytes -= size(characters.pop());
    return `${characters.join('').replace(/\s+$/, '')}${tail}`;
  }

  return { MaxBytes, saveAs, fit };
})();
