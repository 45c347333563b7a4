// Runs the tool itself, compiled to WebAssembly, on each file given to the page:
// the file goes into the module's in-memory file system, main runs on its name,
// and the file is read back. Nothing leaves the browser. The page is put
// together into one file, with the tool's runtime (createTovrast), its
// WebAssembly (TovrastWasm, base64), the table of known clean dumps
// (TovrastDumps), the page's words (TovrastStrings, one table a language,
// English first), CRC32 (crc32.js) and the zip (zip.js) before this script.
(() => {
  'use strict';

  // Far larger than any cartridge image; refused before it is read, so that a
  // dropped video does not hold the tab.
  const MaxBytes = 64 * 1024 * 1024;
  // What an image stored without its header lacks in front: the header's size
  // alone tells emulators and tools that it is there, so zeros will do.
  const HeaderBytes = 512;

  const byId = (id) => document.getElementById(id);
  const status = byId('status');
  const results = byId('results');
  const drop = byId('drop');
  const choose = byId('choose');
  const input = byId('files');
  const saveAll = byId('save-all');
  const downloadAll = byId('download-all');
  const clear = byId('clear');
  const touch = window.matchMedia('(pointer: coarse)').matches;

  // The page's words, looked up by key in the table of the language shown.
  // Each node the page writes words into keeps how it wrote them, so that a
  // switch of language rewrites every one of them at once, results included.
  // A "text" is a function that gives the words in the language of the moment.
  const Tables = TovrastStrings;
  const Remembered = 'tovrast.language';
  let language = 'en';
  let numbers = new Intl.NumberFormat('en');
  let plurals = new Intl.PluralRules('en');
  const written = new Map();
  // Object.hasOwn is newer than some phones' browsers.
  const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

  // The key's words before their parts are filled in; English where a table lacks the key.
  function template(key, n) {
    const table = has(Tables[language], key) ? Tables[language] : Tables.en;
    const text = table[key];
    return typeof text === 'string' ? text : text[plurals.select(n)] ?? text.other;
  }
  // Numbers in the language's digits and grouping; texts in the language of the moment.
  const part = (value) => (typeof value === 'function' ? value() : typeof value === 'number' ? numbers.format(value) : String(value));
  const t = (key, parts = {}) => template(key, parts.n).replace(/\{(\w+)\}/g, (whole, name) => part(parts[name]));
  const words = (key, parts) => () => t(key, parts);
  const fixed = (value, digits) => () => new Intl.NumberFormat(language, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(value);

  // Writes with `apply`, now and at each switch of language; `slot` is "text" or an attribute.
  function bind(node, slot, apply) {
    if (!written.has(node)) written.set(node, new Map());
    written.get(node).set(slot, apply);
    apply();
  }
  const say = (node, text) => bind(node, 'text', () => { node.textContent = text(); });
  const label = (node, name, text) => bind(node, name, () => node.setAttribute(name, text()));
  // A key whose parts are elements, such as code: text and nodes, never
  // markup; a part no element is for stays as written.
  const rich = (node, key, elements) => bind(node, 'text', () => {
    node.replaceChildren(...template(key).split(/\{(\w+)\}/).map((piece, i) => {
      if (i % 2 === 0) return piece;
      return has(elements, piece) ? elements[piece]() : `{${piece}}`;
    }));
  });

  // The language asked for on this device before, else the first of the
  // browser's languages the page has, else English.
  function preferred() {
    try {
      const kept = localStorage.getItem(Remembered);
      if (kept && has(Tables, kept)) return kept;
    } catch {
      // Storage turned off: the browser's languages decide.
    }
    for (const tag of navigator.languages || [navigator.language]) {
      const base = String(tag).toLowerCase().split('-')[0];
      if (has(Tables, base)) return base;
    }
    return 'en';
  }

  const switches = [];
  function use(code) {
    language = code;
    numbers = new Intl.NumberFormat(code);
    plurals = new Intl.PluralRules(code);
    document.documentElement.lang = code;
    for (const slots of written.values()) for (const apply of slots.values()) apply();
    for (const node of switches) node.setAttribute('aria-pressed', String(node.lang === code));
  }

  // Each language under its own name, in its own language.
  const languages = byId('languages');
  label(languages, 'aria-label', words('language.group'));
  for (const code of Object.keys(Tables)) {
    const node = document.createElement('button');
    node.type = 'button';
    node.lang = code;
    node.textContent = Tables[code]['language.name'];
    node.addEventListener('click', () => {
      try {
        localStorage.setItem(Remembered, code);
      } catch {
        // Not kept (storage turned off): the page still switches.
      }
      use(code);
    });
    switches.push(node);
  }
  languages.append(...switches);

  // The page's own elements.
  for (const node of document.querySelectorAll('[data-t]')) say(node, words(node.dataset.t));
  label(document.querySelector('meta[name=description]'), 'content', words('page.description'));
  const code = (text) => () => {
    const node = document.createElement('code');
    node.append(text);
    return node;
  };
  const copyPattern = (ext) => () => {
    const node = document.createElement('code');
    const name = document.createElement('var');
    name.textContent = t('page.noteName');
    node.append(name, ` (expanded)${ext}`);
    return node;
  };
  rich(document.querySelector('.note'), 'page.note', { smc: code('.smc'), sfc: code('.sfc'), copy: copyPattern('.smc'), bare: copyPattern('.sfc') });
  use(preferred());

  // Compiled once; each file gets a fresh instance, as each command gets a fresh process.
  const compiled = (async () => {
    const text = atob(TovrastWasm);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return WebAssembly.compile(bytes);
  })();
  compiled.then(
    () => {
      choose.disabled = false;
      say(status, words(touch ? 'status.readyTouch' : 'status.ready'));
    },
    (error) => say(status, words('status.loadFailed', { error: error.message })));

  const bytes = (n) => words('size.bytes', { n });
  const approx = (n) => (n < 1048576 ? words('size.kib', { n: fixed(n / 1024, 1) }) : words('size.mib', { n: fixed(n / 1048576, 2) }));

  // The tool's lines and exit status for `tovrast name`, run in a folder of
  // its own; `data` null makes `name` a folder there.
  async function runTool(name, data) {
    const module = await compiled;
    const lines = [];
    const tool = await createTovrast({
      print: (line) => lines.push(line),
      printErr: (line) => lines.push(line),
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(module, imports).then((instance) => done(instance));
        return {};
      },
    });
    tool.FS.mkdir('/run');
    tool.FS.chdir('/run');
    if (data) tool.FS.writeFile(name, data);
    else tool.FS.mkdir(name);
    const exit = tool.callMain([name]) & 255;
    return { lines, exit, after: data ? tool.FS.readFile(name) : null };
  }

  const crc32 = tovrastCrc32;
  const hex = (sum) => sum.toString(16).toUpperCase().padStart(8, '0');
  // SHA-1 by the browser itself; crypto.subtle is there in every secure
  // context (HTTPS, localhost and a file from disk).
  async function sha1(data) {
    if (!window.crypto || !crypto.subtle) return null;
    const sum = new Uint8Array(await crypto.subtle.digest('SHA-1', data));
    return [...sum].map((b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
  }
  const hashes = async (data) => ({ crc32: hex(crc32(data)), sha1: await sha1(data) });
  const known = (sums, size) => TovrastDumps.dumps.find((dump) => size === TovrastDumps.size
    && dump.crc32 === sums.crc32 && sums.sha1 !== null && dump.sha1 === sums.sha1) || null;

  // The tool's first line for each image it knows, and the game's name: the
  // page's, and how the list of known dumps begins its dumps of the game.
  const Kinds = new Map([
    ['EarthBound ROM loaded. Expanding.', { game: words('game.earthbound'), listed: 'EarthBound' }],
    ['Mother 2 ROM loaded. Expanding.', { game: words('game.mother2'), listed: 'Mother 2' }],
    ['EarthBound ROM version 2 (bad dump) detected. Expanding anyway.', { game: words('game.earthbound'), listed: 'EarthBound', bad: true }],
  ]);

  // Each outcome in a symbol and words, so that none is told by colour alone;
  // the summary counts them in this order.
  const Outcomes = {
    expanded: ['✓', 'outcome.expanded', 'summary.expanded'],
    warning: ['!', 'outcome.warning', 'summary.warning'],
    full: ['=', 'outcome.full', 'summary.full'],
    unknown: ['?', 'outcome.unknown', 'summary.unknown'],
    failed: ['✕', 'outcome.failed', 'summary.failed'],
  };

  // `text` is the page's words (a text) or the file's own (a string: names, sums, the tool's lines).
  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (typeof text === 'function') say(node, text);
    else if (text !== undefined) node.textContent = text;
    return node;
  }

  function button(text, className, name, action) {
    const node = element('button', className, text);
    node.type = 'button';
    // Each row's buttons say whose they are.
    if (name) label(node, 'aria-label', name);
    node.addEventListener('click', action);
    return node;
  }

  // The file before and after, drawn to one scale: that of the larger, so
  // that the fill shows as what was added.
  function picture(before, after) {
    const figure = element('figure', 'picture');
    const scale = Math.max(before, after);
    const row = (name, parts, caption) => {
      const line = element('div', 'row');
      line.append(element('span', 'label', name));
      const track = element('span', 'track');
      for (const [className, size] of parts) {
        const part = element('span', className);
        part.style.width = `${(size / scale) * 100}%`;
        track.append(part);
      }
      line.append(track, element('span', 'size', caption));
      figure.append(line);
    };
    row(words('picture.before'), [['image', before]], words('picture.beforeSize', { bytes: bytes(before), approx: approx(before) }));
    row(words('picture.after'), [['image', before], ['fill', after - before]],
      words('picture.afterSize', { bytes: bytes(after), approx: approx(after), fill: bytes(after - before) }));
    figure.setAttribute('role', 'img');
    label(figure, 'aria-label', words('picture.label', { before: bytes(before), after: bytes(after) }));
    return figure;
  }

  function download(name, data, type = 'application/octet-stream') {
    const url = URL.createObjectURL(new Blob([data], { type }));
    const link = element('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // Writes only the appended bytes into the file on disk; the browser swaps
  // the file in whole on close. `asking` is called while the browser asks.
  async function saveInPlace(handle, file, after, asking) {
    let permission = handle.queryPermission ? await handle.queryPermission({ mode: 'readwrite' }) : 'prompt';
    if (permission !== 'granted') {
      asking();
      permission = await handle.requestPermission({ mode: 'readwrite' });
    }
    if (permission !== 'granted') return 'refused';
    const now = await handle.getFile();
    if (now.size !== file.size || now.lastModified !== file.lastModified) return 'changed';
    const writable = await handle.createWritable({ keepExistingData: true });
    try {
      await writable.seek(file.size);
      await writable.write(after.subarray(file.size));
      await writable.close();
    } catch (error) {
      await writable.abort().catch(() => {});
      throw error;
    }
    return 'saved';
  }

  // The forms of a result: the tool's own bytes, and those minus the header.
  const Forms = {
    smc: { label: 'form.smc', ext: '.smc', bytes: (result) => result },
    sfc: { label: 'form.sfc', ext: '.sfc', bytes: (result) => result.subarray(HeaderBytes) },
  };
  const stem = (name) => name.replace(/\.[^.]*$/, '') || name;
  const copyName = (entry) => `${stem(entry.name)} (expanded)${Forms[entry.form].ext}`;
  const chosen = (entry) => Forms[entry.form].bytes(entry.result);

  // Every row given to the page, in order; each keeps its result until it is
  // saved over its original or cleared, so that a download can be made again.
  let entries = [];
  let busy = 0;
  const pending = () => entries.filter((entry) => entry.result && !entry.kept);
  // Bad dumps are overwritten from their own rows only, beside their warning.
  const overwritable = () => pending().filter((entry) => entry.outcome !== 'warning');
  // In place only in the form the file came in, which is then only longer.
  const canWrite = (entry) => Boolean(entry.handle && entry.handle.createWritable) && entry.form === entry.came;

  // The summary's parts, as a sentence of the language: "2 expanded, 1 failed."
  const sentence = (parts) => words('summary.end', { list: () => parts.map((p) => p()).join(t('summary.join')) });

  function summarise() {
    if (busy) return;
    results.setAttribute('aria-busy', 'false');
    const counts = new Map();
    for (const entry of entries) counts.set(entry.outcome, (counts.get(entry.outcome) || 0) + 1);
    const parts = [];
    for (const [outcome, [, , key]] of Object.entries(Outcomes)) {
      const n = counts.get(outcome);
      if (n) parts.push(words(key, { n }));
    }
    const handed = entries.filter((entry) => entry.kept === 'downloaded').length;
    const saved = entries.filter((entry) => entry.kept === 'in place').length;
    const kept = [handed && words('summary.downloaded', { n: handed }), saved && words('summary.saved', { n: saved })].filter(Boolean);
    if (!parts.length) say(status, words('status.cleared'));
    else if (!kept.length) say(status, sentence(parts));
    else say(status, words('summary.both', { counts: sentence(parts), kept: sentence(kept) }));
    const waiting = pending();
    const several = waiting.length > 1;
    const writable = overwritable();
    saveAll.hidden = writable.length < 2 || !writable.every(canWrite);
    say(saveAll, words('action.saveAll', { n: writable.length }));
    downloadAll.hidden = !several;
    say(downloadAll, words('action.downloadAll', { n: waiting.length }));
    clear.hidden = entries.length === 0;
  }

  // Marks a row as kept. Saved over its original, the row lets its result
  // and actions go; downloaded, it keeps both, for the other form or another
  // copy (a save prompt may yet be cancelled). `here` is whether the focus
  // was in the row's actions before they were disabled.
  function kept(entry, how, text, here = entry.actions.contains(document.activeElement)) {
    if (entry.kept !== 'in place') entry.kept = how;
    entry.item.dataset.kept = entry.kept;
    say(entry.done, text);
    if (how === 'in place') {
      entry.result = null;
      entry.actions.remove();
      // A keyboard user stays in the row.
      if (here) entry.done.focus();
    } else {
      entry.got.add(entry.form);
      showForm(entry);
    }
    summarise();
  }

  async function keep(entry, how) {
    if (!entry.result || entry.kept === 'in place') return;
    const { name, handle, file } = entry;
    const data = chosen(entry);
    if (how === 'in place') {
      // Where the focus was, before the disabled buttons drop it.
      const focused = entry.actions.contains(document.activeElement) ? document.activeElement : null;
      const buttons = [...entry.actions.querySelectorAll('button, select')];
      for (const node of buttons) node.disabled = true;
      const again = (text) => {
        say(entry.done, text);
        for (const node of buttons) node.disabled = false;
        showForm(entry);
        if (focused && !focused.hidden) focused.focus();
      };
      try {
        const outcome = await saveInPlace(handle, file, data,
          () => say(entry.done, words('done.waiting', { name })));
        if (outcome === 'saved') {
          kept(entry, 'in place', words('done.saved', { name, size: bytes(data.length) }), Boolean(focused));
        } else if (outcome === 'changed') {
          again(words('done.changed', { name }));
        } else {
          again(words('done.refused', { name }));
        }
      } catch (error) {
        again(words('done.failed', { name, error: error.message }));
      }
      return;
    }
    const saveAs = copyName(entry);
    download(saveAs, data);
    kept(entry, 'downloaded', words('done.downloaded', { file: saveAs, size: bytes(data.length) }));
  }

  // The form chosen, in the row's size and buttons.
  function showForm(entry) {
    const data = chosen(entry);
    say(entry.size, words('size.change', { before: bytes(entry.before), after: bytes(data.length) }));
    const again = entry.got.has(entry.form);
    say(entry.primary, words(again ? 'action.downloadAgain' : 'action.download'));
    label(entry.primary, 'aria-label', words(again ? 'action.downloadAgainLabel' : 'action.downloadLabel', { file: copyName(entry) }));
    entry.overwrite.hidden = !canWrite(entry);
    const drawn = picture(entry.before, data.length);
    if (entry.picture) entry.picture.replaceWith(drawn);
    entry.picture = drawn;
    summarise();
  }

  // Would the tool know these bytes with a header in front? Asked of the tool
  // itself, run once more on the header and the image.
  async function headerless(name, data) {
    if (data.length === 0 || data.length + HeaderBytes > MaxBytes) return null;
    const headed = new Uint8Array(HeaderBytes + data.length);
    headed.set(data, HeaderBytes);
    const run = await runTool(name, headed);
    return Kinds.has(run.lines[0] || '') && run.exit === 0 ? run : null;
  }

  // A patch by its name or its first bytes: IPS, BPS or UPS.
  const isPatch = (name, data) => /\.(ips|bps|ups)$/i.test(name)
    || ['PATCH', 'BPS1', 'UPS1'].some((magic) => [...magic].every((c, i) => data[i] === c.charCodeAt(0)));

  // What the tool's lines mean: an outcome, the row's words and the details' sentence.
  function meaning(run, folder) {
    const first = run.lines[0] || '';
    const last = run.lines[run.lines.length - 1] || '';
    const kind = Kinds.get(first);
    if (first.startsWith('Unable to open ')) return ['failed', words(folder ? 'what.folder' : 'what.cannotOpen'), null];
    if (last.startsWith('Unable to expand ')) {
      return ['failed', kind ? words('what.cannotExpand', { game: kind.game }) : words('what.cannotExpandOther'), null];
    }
    if (run.exit !== 0) return ['failed', words('what.stopped'), null];
    if (!kind) return ['unknown', words('what.unknown'), words('detail.unknown')];
    return [null, null, null];
  }

  // One result, filled in where its place in the list was kept.
  async function show(given, entry) {
    const { item } = entry;
    let file = given.file || null;
    let handle = given.handle || null;
    let folder = Boolean(given.entry && given.entry.isDirectory);
    if (given.pendingHandle) handle = await given.pendingHandle;
    if (handle && handle.kind === 'directory') {
      folder = true;
      handle = null;
    }
    let name = given.name || (file && file.name) || (handle && handle.name) || '';
    let outcome = 'failed';
    let what = null;
    let detail = null;
    let data = null;
    if (!folder) {
      try {
        if (!file) file = await handle.getFile();
        name = file.name;
        if (file.size > MaxBytes) {
          what = words('what.tooLarge', { size: approx(file.size) });
        } else {
          data = new Uint8Array(await file.arrayBuffer());
        }
      } catch (error) {
        what = words('what.unreadable', { error: error.name });
      }
    }

    let run = null;
    let sums = null;
    let dump = null;
    if (data || folder) {
      try {
        run = await runTool(name, data);
        [outcome, what, detail] = meaning(run, folder);
        if (outcome === 'unknown' && data) {
          const bare = await headerless(name, data);
          if (bare) {
            run = bare;
            entry.came = 'sfc';
            outcome = null;
          }
        }
        // What a file the tool knows nothing of most likely is, in the user's words.
        if (outcome === 'unknown' && data && (data.length === 0 || isPatch(name, data))) {
          what = words(data.length === 0 ? 'what.empty' : 'what.patch');
          detail = null;
        }
        const started = performance.now();
        if (data) {
          // A dump is known without its header: a headered file minus its first 512 bytes.
          const image = entry.came === 'smc' && outcome === null ? data.subarray(HeaderBytes) : data;
          sums = await hashes(image);
          if (outcome === null) dump = known(sums, image.length);
        }
        item.dataset.hashMs = (performance.now() - started).toFixed(1);
      } catch (error) {
        outcome = 'failed';
        what = words('what.cannotRun', { error: error.message });
      }
    }

    if (outcome === null) {
      const kind = Kinds.get(run.lines[0]);
      const grown = run.after.length > (entry.came === 'sfc' ? HeaderBytes : 0) + data.length;
      const bare = entry.came === 'sfc';
      const [key, bareKey] = dump ? ['what.known', 'what.knownBare'] : kind.bad ? ['what.bad', 'what.badBare'] : ['what.other', 'what.otherBare'];
      what = words(bare ? bareKey : key, { dump: dump && dump.says, game: kind.game });
      outcome = !grown ? 'full' : kind.bad && !dump ? 'warning' : 'expanded';
      if (outcome === 'warning') {
        // The next step in the row itself: the clean dumps of the same game, by their hash.
        const clean = TovrastDumps.dumps.filter((d) => d.says.startsWith(kind.listed));
        entry.next = words('next.warning', { clean: () => clean.map((d) => t('next.clean', { dump: d.says, crc32: d.crc32 })).join(t('next.join')) });
        detail = words('detail.warning');
      } else if (outcome === 'full') {
        detail = words('detail.full');
      } else {
        detail = words(bare ? 'detail.expandedBare' : 'detail.expanded', { fill: bytes(run.after.length - data.length - (bare ? HeaderBytes : 0)) });
      }
    }
    Object.assign(entry, { name, handle, file, outcome });
    entry.before = data ? data.length : 0;

    const heading = element('h3', 'name');
    heading.tabIndex = -1;
    const [symbol, badgeKey] = Outcomes[outcome];
    const badge = element('span', 'badge');
    const mark = element('span', 'symbol', symbol);
    mark.setAttribute('aria-hidden', 'true');
    badge.append(mark, element('span', '', words(badgeKey)));
    heading.append(element('span', 'file', name || words('row.unnamed')));
    const about = element('p', 'what');
    about.append(badge, element('span', 'kind', what));
    entry.size = element('span', 'size');
    if (data) {
      if (outcome !== 'expanded' && outcome !== 'warning') say(entry.size, bytes(data.length));
      about.append(entry.size);
    }
    item.replaceChildren(heading, about);
    if (entry.next) item.append(element('p', 'next', entry.next));
    item.dataset.outcome = outcome;

    entry.actions = element('div', 'actions');
    entry.done = element('p', 'done');
    entry.done.tabIndex = -1;
    if (outcome === 'expanded' || outcome === 'warning') {
      entry.result = run.after;
      entry.form = entry.came;
      const select = element('select', 'form');
      label(select, 'aria-label', words('form.label', { name }));
      for (const [value, form] of Object.entries(Forms)) {
        const option = element('option', '', words(form.label, { size: bytes(form.bytes(run.after).length) }));
        option.value = value;
        select.append(option);
      }
      select.value = entry.form;
      select.addEventListener('change', () => {
        entry.form = select.value;
        showForm(entry);
      });
      entry.primary = button(words('action.download'), 'primary', null, () => keep(entry, 'download'));
      entry.overwrite = button(words('action.overwrite'), 'secondary', words('action.overwriteLabel', { name }), () => keep(entry, 'in place'));
      entry.actions.append(select, entry.primary, entry.overwrite);
      item.append(entry.actions);
      showForm(entry);
    }
    item.append(entry.done);

    const more = element('details', 'more');
    more.append(element('summary', '', words('details.summary')));
    if (detail) more.append(element('p', 'meaning', detail));
    if (run && run.lines.length) {
      more.append(element('p', 'caption', words(entry.came === 'sfc' ? 'details.linesHeaded' : 'details.lines')));
      const lines = element('pre', 'lines');
      lines.append(element('samp', '', run.lines.join('\n')));
      more.append(lines);
    }
    if (entry.picture) more.append(entry.picture);
    if (sums) {
      const table = element('dl', 'hashes');
      const add = (name, value) => table.append(element('dt', '', name), element('dd', '', value));
      const given = outcome === 'unknown' ? 'hash.file' : entry.came === 'smc' ? 'hash.givenBare' : 'hash.given';
      add(words(given, { sum: 'CRC32' }), sums.crc32);
      add(words(given, { sum: 'SHA-1' }), sums.sha1 || words('hash.insecure'));
      more.dataset.hashed = entry.result ? 'not yet' : 'shown';
      if (entry.result) {
        // Hashed when first opened, so that a result costs no more than it must.
        more.addEventListener('toggle', async () => {
          if (!more.open || more.dataset.hashed !== 'not yet' || !entry.result) return;
          more.dataset.hashed = 'working';
          for (const [value, form] of Object.entries(Forms)) {
            const sum = await hashes(form.bytes(entry.result));
            add(words('hash.result', { ext: form.ext, sum: 'CRC32' }), sum.crc32);
            add(words('hash.result', { ext: form.ext, sum: 'SHA-1' }), sum.sha1 || words('hash.unavailable'));
            table.dataset[value] = 'shown';
          }
          more.dataset.hashed = 'shown';
        });
      }
      more.append(table);
    }
    if (more.children.length > 1) item.append(more);
    return heading;
  }

  // How the last files came: after a click or a drop, focus moves with no ring.
  let keyboard = false;
  document.addEventListener('keydown', () => { keyboard = true; }, true);
  document.addEventListener('pointerdown', () => { keyboard = false; }, true);

  // Files are worked on one at a time, in the order given, each under its own
  // heading, below the results before them.
  let queue = Promise.resolve();
  function take(givens, start) {
    if (givens.length === 0) {
      say(status, words('status.noFiles'));
      return;
    }
    const ring = keyboard;
    const added = givens.map(() => {
      // The words in an element of their own, which the result replaces.
      const item = element('li', 'result');
      item.append(element('span', '', words('row.working')));
      item.dataset.outcome = 'working';
      const entry = { item, outcome: 'working', result: null, kept: '', came: 'smc', got: new Set() };
      entries.push(entry);
      return entry;
    });
    results.append(...added.map((entry) => entry.item));
    busy++;
    results.setAttribute('aria-busy', 'true');
    clear.hidden = true;
    say(status, givens.length === 1 ? words('status.working') : words('status.workingOn', { n: givens.length }));
    queue = queue.then(async () => {
      let first = null;
      for (let i = 0; i < givens.length; i++) {
        const entry = added[i];
        if (!entries.includes(entry)) continue;
        let heading = null;
        try {
          heading = await show(givens[i], entry);
        } catch (error) {
          // Whatever went wrong, the next files still get their turn.
          entry.outcome = 'failed';
          entry.item.dataset.outcome = 'failed';
          entry.item.replaceChildren(element('p', 'what', words('row.broke', { error: error.message })));
        }
        // The first result of these takes focus, and so comes into view with its action.
        if (i === 0 && heading) {
          first = entry.item;
          if (!ring) heading.classList.add('no-ring');
          heading.focus({ preventScroll: true, focusVisible: ring });
          entry.item.scrollIntoView({ block: 'nearest' });
        }
        // Marked once it is on the screen, with the time since the files were
        // given; a tab out of sight draws no frame, and goes on all the same.
        await new Promise((resolve) => {
          requestAnimationFrame(() => resolve());
          setTimeout(resolve, 250);
        });
        entry.item.dataset.ms = (performance.now() - start).toFixed(1);
        entry.item.dataset.state = 'shown';
      }
      busy--;
      summarise();
      // Kept in view while the summary above it changes, unless the user has moved on.
      if (first && first.contains(document.activeElement)) first.scrollIntoView({ block: 'nearest' });
    });
  }
  results.addEventListener('blur', (event) => event.target.classList.remove('no-ring'), true);

  // A bulk button goes once nothing is left for it: a keyboard user moves to
  // the next one there, or Clear, never to the page itself.
  const onward = (from) => {
    if (from.hidden && (document.activeElement === from || document.activeElement === document.body)) {
      [downloadAll, saveAll, clear].find((node) => !node.hidden)?.focus();
    }
  };
  saveAll.addEventListener('click', async () => {
    const here = document.activeElement === saveAll;
    for (const entry of overwritable()) await keep(entry, 'in place');
    if (here) onward(saveAll);
  });
  // One zip of every result under its download name: one download, in every
  // browser, with no question of many files.
  downloadAll.addEventListener('click', () => {
    const files = new Map();
    const taken = [];
    for (const entry of pending()) {
      let saveAs = copyName(entry);
      for (let n = 2; files.has(saveAs); n++) saveAs = copyName(entry).replace(/ \(expanded\)/, ` (expanded ${n})`);
      files.set(saveAs, chosen(entry));
      taken.push([entry, saveAs]);
    }
    const zipName = `expanded images (${taken.length}).zip`;
    download(zipName, tovrastZip(files), 'application/zip');
    const here = document.activeElement === downloadAll;
    for (const [entry, saveAs] of taken) kept(entry, 'downloaded', words('done.zipped', { zip: zipName, file: saveAs }));
    if (here) onward(downloadAll);
  });
  clear.addEventListener('click', () => {
    entries = [];
    results.replaceChildren();
    // The rows' words go with the rows.
    for (const node of written.keys()) if (!node.isConnected) written.delete(node);
    summarise();
    choose.focus();
  });

  choose.addEventListener('click', async () => {
    if (!window.showOpenFilePicker) {
      input.click();
      return;
    }
    const start = performance.now();
    let handles;
    try {
      // No types: a system that knows no type for .smc or .sfc would grey them out.
      handles = await window.showOpenFilePicker({ multiple: true });
    } catch (error) {
      if (error.name !== 'AbortError') input.click();
      return;
    }
    take(handles.map((handle) => ({ handle, name: handle.name })), start);
  });

  input.addEventListener('change', () => {
    const start = performance.now();
    take([...input.files].map((file) => ({ file })), start);
    input.value = '';
  });

  // Files opened with the installed app from the system's file manager: the
  // same path as chosen ones.
  if ('launchQueue' in window) {
    window.launchQueue.setConsumer((params) => {
      if (params.files && params.files.length) take(params.files.map((handle) => ({ handle, name: handle.name })), performance.now());
    });
  }

  // The whole page takes drops, so that a near miss does not make the browser open the file.
  let depth = 0;
  document.addEventListener('dragenter', (event) => {
    event.preventDefault();
    depth++;
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', () => {
    if (--depth <= 0) {
      depth = 0;
      drop.classList.remove('over');
    }
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    const start = performance.now();
    keyboard = false;
    depth = 0;
    drop.classList.remove('over');
    // The items are only readable during the event: take everything now.
    const items = event.dataTransfer ? [...event.dataTransfer.items].filter((item) => item.kind === 'file') : [];
    take(items.map((item) => ({
      file: item.getAsFile(),
      entry: item.webkitGetAsEntry ? item.webkitGetAsEntry() : null,
      pendingHandle: item.getAsFileSystemHandle ? item.getAsFileSystemHandle().catch(() => null) : null,
    })), start);
  });

  // Served over HTTP(S), a service worker keeps the page for offline use; a
  // newer version takes over the next time the page loads.
  if ('serviceWorker' in navigator && /^https?:$/.test(window.location.protocol) && document.querySelector('link[rel=manifest]')) {
    const before = navigator.serviceWorker.controller;
    navigator.serviceWorker.addEventListener('controllerchange', () => {
      if (before) say(byId('update'), words('footer.update'));
    });
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }
})();
