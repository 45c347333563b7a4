// Runs the tool itself, compiled to WebAssembly, on each file given to the page:
// the file goes into the module's in-memory file system, main runs on its name,
// and the file is read back. Nothing leaves the browser. The page is put
// together into one file, with the zip writer (fflate), the tool's runtime
// (createTovrast), its WebAssembly (TovrastWasm, base64) and the table of known
// clean dumps (TovrastDumps) before this script.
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
      status.textContent = touch ? 'Ready: choose image files.' : 'Ready: choose image files, or drop them on the page.';
    },
    (error) => { status.textContent = `The tool could not be loaded (${error.message}). Reload the page to try again.`; });

  const count = (n) => n.toLocaleString('en-US');
  const bytes = (n) => `${count(n)} bytes`;
  const approx = (n) => (n < 1048576 ? `${(n / 1024).toFixed(1)} KiB` : `${(n / 1048576).toFixed(2)} MiB`);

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

  // CRC32 (that of zip and of the dump lists), eight bytes a step with eight
  // tables, so that hashing an image costs a few milliseconds.
  const crcTables = new Int32Array(8 * 256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTables[n] = c;
  }
  for (let n = 256; n < 8 * 256; n++) crcTables[n] = crcTables[crcTables[n - 256] & 255] ^ (crcTables[n - 256] >>> 8);
  function crc32(data) {
    const t = crcTables;
    let c = -1;
    let i = 0;
    for (const end = data.length - 7; i < end; i += 8) {
      const a = c ^ (data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (data[i + 3] << 24));
      c = t[1792 + (a & 255)] ^ t[1536 + ((a >>> 8) & 255)] ^ t[1280 + ((a >>> 16) & 255)] ^ t[1024 + (a >>> 24)]
        ^ t[768 + data[i + 4]] ^ t[512 + data[i + 5]] ^ t[256 + data[i + 6]] ^ t[data[i + 7]];
    }
    for (; i < data.length; i++) c = t[(c ^ data[i]) & 255] ^ (c >>> 8);
    return ((c ^ -1) >>> 0).toString(16).toUpperCase().padStart(8, '0');
  }
  // SHA-1 by the browser itself; crypto.subtle is there in every secure
  // context (HTTPS, localhost and a file from disk).
  async function sha1(data) {
    if (!window.crypto || !crypto.subtle) return null;
    const sum = new Uint8Array(await crypto.subtle.digest('SHA-1', data));
    return [...sum].map((b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
  }
  const hashes = async (data) => ({ crc32: crc32(data), sha1: await sha1(data) });
  const known = (sums, size) => TovrastDumps.dumps.find((dump) => size === TovrastDumps.size
    && dump.crc32 === sums.crc32 && sums.sha1 !== null && dump.sha1 === sums.sha1) || null;

  // The tool's first line for each image it knows, and how the page names it.
  const Kinds = new Map([
    ['EarthBound ROM loaded. Expanding.', { game: 'EarthBound' }],
    ['Mother 2 ROM loaded. Expanding.', { game: 'Mother 2' }],
    ['EarthBound ROM version 2 (bad dump) detected. Expanding anyway.', { game: 'EarthBound', bad: true }],
  ]);

  // Each outcome in a symbol and words, so that none is told by colour alone;
  // the summary counts them in this order.
  const Outcomes = {
    expanded: ['✓', 'Expanded', (n) => `${n} expanded`],
    warning: ['!', 'Expanded, with a warning', (n) => `${n} expanded with a warning`],
    full: ['=', 'Already full', (n) => `${n} already full`],
    unknown: ['?', 'Not recognised', (n) => `${n} not recognised`],
    failed: ['✕', 'Failed', (n) => `${n} failed`],
  };

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function button(text, className, label, action) {
    const node = element('button', className, text);
    node.type = 'button';
    // Each row's buttons say whose they are.
    node.setAttribute('aria-label', label);
    node.addEventListener('click', action);
    return node;
  }

  // The file before and after, drawn to one scale: that of the larger, so
  // that the fill shows as what was added.
  function picture(before, after) {
    const figure = element('figure', 'picture');
    const scale = Math.max(before, after);
    const row = (label, parts, caption) => {
      const line = element('div', 'row');
      line.append(element('span', 'label', label));
      const track = element('span', 'track');
      for (const [className, size] of parts) {
        const part = element('span', className);
        part.style.width = `${(size / scale) * 100}%`;
        track.append(part);
      }
      line.append(track, element('span', 'size', caption));
      figure.append(line);
    };
    row('Before', [['image', before]], `${bytes(before)} (${approx(before)})`);
    row('After', [['image', before], ['fill', after - before]], `${bytes(after)} (${approx(after)}): ${bytes(after - before)} of fill`);
    figure.setAttribute('role', 'img');
    figure.setAttribute('aria-label', `Before: ${bytes(before)}. After: ${bytes(after)}.`);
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
    smc: { label: 'with the 512-byte header (.smc)', ext: '.smc', bytes: (result) => result },
    sfc: { label: 'without the header (.sfc)', ext: '.sfc', bytes: (result) => result.subarray(HeaderBytes) },
  };
  const stem = (name) => name.replace(/\.[^.]*$/, '') || name;
  const copyName = (entry) => `${stem(entry.name)} (expanded)${Forms[entry.form].ext}`;
  const chosen = (entry) => Forms[entry.form].bytes(entry.result);

  // Every row given to the page, in order; each keeps its result until it is
  // saved or cleared.
  let entries = [];
  let busy = 0;
  const pending = () => entries.filter((entry) => entry.result && !entry.kept);
  // In place only in the form the file came in, which is then only longer.
  const canWrite = (entry) => Boolean(entry.handle && entry.handle.createWritable) && entry.form === entry.came;

  function summarise() {
    if (busy) return;
    const counts = new Map();
    for (const entry of entries) counts.set(entry.outcome, (counts.get(entry.outcome) || 0) + 1);
    const parts = [];
    for (const [outcome, [, , words]] of Object.entries(Outcomes)) {
      const n = counts.get(outcome);
      if (n) parts.push(words(n));
    }
    const handed = entries.filter((entry) => entry.kept === 'downloaded').length;
    const written = entries.filter((entry) => entry.kept === 'in place').length;
    const kept = [handed && `${handed} downloaded`, written && `${written} saved over the original`].filter(Boolean);
    status.textContent = parts.length ? `${parts.join(', ')}.${kept.length ? ` ${kept.join(', ')}.` : ''}`
      : 'Cleared: choose more image files.';
    const waiting = pending();
    const several = waiting.length > 1;
    saveAll.hidden = !several || !waiting.every(canWrite);
    saveAll.textContent = `Overwrite all ${waiting.length} originals`;
    downloadAll.hidden = !several;
    downloadAll.textContent = `Download all ${waiting.length} (.zip)`;
    clear.hidden = entries.length === 0;
  }

  // Marks a row as kept and lets its result go.
  function kept(entry, how, sentence) {
    entry.result = null;
    entry.kept = how;
    entry.item.dataset.kept = how;
    // A keyboard user stays where the buttons were.
    const here = entry.actions.contains(document.activeElement);
    entry.actions.remove();
    entry.done.textContent = sentence;
    if (here) entry.done.focus();
    summarise();
  }

  async function keep(entry, how) {
    if (!entry.result || entry.kept) return;
    const { name, handle, file } = entry;
    const data = chosen(entry);
    const buttons = [...entry.actions.querySelectorAll('button, select')];
    for (const node of buttons) node.disabled = true;
    const again = (sentence) => {
      entry.done.textContent = sentence;
      for (const node of buttons) node.disabled = false;
      showForm(entry);
    };
    if (how === 'in place') {
      try {
        const outcome = await saveInPlace(handle, file, data,
          () => { entry.done.textContent = `Waiting for permission to overwrite ${name}: your browser is asking.`; });
        if (outcome === 'saved') {
          kept(entry, 'in place', `Saved over ${name}, which is now ${bytes(data.length)}.`);
        } else if (outcome === 'changed') {
          again(`${name} changed on disk since it was read, so it was not overwritten. Give it to the page again, or download the copy.`);
        } else {
          again(`Permission to write ${name} was refused, so it was not overwritten. Download the copy instead.`);
        }
      } catch (error) {
        again(`Overwriting ${name} failed (${error.message}), so the file may be as it was. Download the copy instead.`);
      }
      return;
    }
    const saveAs = copyName(entry);
    download(saveAs, data);
    kept(entry, 'downloaded', `Downloaded as ${saveAs} (${bytes(data.length)}). The original is unchanged.`);
  }

  // The form chosen, in the row's size and buttons.
  function showForm(entry) {
    const data = chosen(entry);
    entry.size.textContent = `${bytes(entry.before)} → ${bytes(data.length)}`;
    entry.primary.setAttribute('aria-label', `Download ${copyName(entry)}`);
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

  // What the tool's lines mean: an outcome, the row's words and the details' sentence.
  function meaning(run, folder) {
    const first = run.lines[0] || '';
    const last = run.lines[run.lines.length - 1] || '';
    const kind = Kinds.get(first);
    if (first.startsWith('Unable to open ')) {
      return folder ? ['failed', 'A folder: give the page the image files inside it instead.', '']
        : ['failed', 'The tool could not open the file.', ''];
    }
    if (last.startsWith('Unable to expand ')) {
      return ['failed', `Recognised as ${kind ? kind.game : 'an image it knows'}, but the fill could not be written; nothing was saved.`, ''];
    }
    if (run.exit !== 0) return ['failed', 'The tool stopped with an error; nothing was saved.', ''];
    if (!kind) {
      return ['unknown', 'Not an EarthBound or Mother 2 image, so it was left alone.',
        'The tool finds the game by the title inside the image, with or without the 512-byte header in front, and found none it knows.'];
    }
    return [null, '', ''];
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
    let name = given.name || (file && file.name) || (handle && handle.name) || 'The file';
    let outcome = 'failed';
    let what = '';
    let detail = '';
    let data = null;
    if (!folder) {
      try {
        if (!file) file = await handle.getFile();
        name = file.name;
        if (file.size > MaxBytes) {
          what = `At ${approx(file.size)}, far larger than any cartridge image (the limit here is 64 MiB): not read.`;
        } else {
          data = new Uint8Array(await file.arrayBuffer());
        }
      } catch (error) {
        what = `The browser could not read this file (${error.name}): it may have been moved, changed or deleted.`;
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
        what = `The tool could not run (${error.message}); nothing was saved.`;
      }
    }

    if (outcome === null) {
      const kind = Kinds.get(run.lines[0]);
      const grown = run.after.length > (entry.came === 'sfc' ? HeaderBytes : 0) + data.length;
      what = dump ? `${dump.says}, the known clean dump` : `${kind.game}${kind.bad ? ' version 2, a bad dump' : ', not a known clean dump'}`;
      if (entry.came === 'sfc') what += ', without its header';
      outcome = !grown ? 'full' : kind.bad && !dump ? 'warning' : 'expanded';
      if (outcome === 'warning') {
        // The next step in the row itself: the clean dumps of the same game, by their hash.
        const clean = TovrastDumps.dumps.filter((d) => d.says.startsWith(kind.game)).map((d) => `${d.says}, CRC32 ${d.crc32}`).join('; ');
        entry.next = `A patch made for the clean image may fail on this one. Dump the cartridge again, or find the clean image (${clean}) and give that to the page.`;
        detail = 'The tool takes it for a bad dump of the game and expands it all the same; its own line below names a fix. '
          + 'The sums below are this image\'s: a clean dump has the sums of the list of known dumps.';
      } else if (outcome === 'full') {
        detail = 'It is already full size, so nothing was changed and there is nothing to save. (The tool\'s line says "Expanding" all the same.)';
      } else {
        detail = `The tool added ${bytes(run.after.length - data.length - (entry.came === 'sfc' ? HeaderBytes : 0))} of fill after the image; nothing before it changed.`
          + (entry.came === 'sfc' ? ' It was given without the 512-byte header: the page put 512 zero bytes in front for the tool, and takes them off again for the form without the header.' : '');
      }
    }
    Object.assign(entry, { name, handle, file, outcome });
    entry.before = data ? data.length : 0;

    const heading = element('h3', 'name');
    heading.tabIndex = -1;
    const [symbol, words] = Outcomes[outcome];
    const badge = element('span', 'badge');
    const mark = element('span', 'symbol', symbol);
    mark.setAttribute('aria-hidden', 'true');
    badge.append(mark, element('span', '', words));
    heading.append(element('span', 'file', name));
    const about = element('p', 'what');
    about.append(badge, element('span', 'kind', what));
    entry.size = element('span', 'size');
    if (data) {
      entry.size.textContent = outcome === 'expanded' || outcome === 'warning' ? '' : bytes(data.length);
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
      select.setAttribute('aria-label', `Form of ${name}`);
      for (const [value, form] of Object.entries(Forms)) {
        const option = element('option', '', value === 'sfc' ? `${form.label.replace(')', '')}, ${bytes(Forms.sfc.bytes(run.after).length)})` : form.label);
        option.value = value;
        select.append(option);
      }
      select.value = entry.form;
      select.addEventListener('change', () => {
        entry.form = select.value;
        showForm(entry);
      });
      entry.primary = button('Download', 'primary', '', () => keep(entry, 'download'));
      entry.overwrite = button('Overwrite the original', 'secondary', `Overwrite the original: ${name}`, () => keep(entry, 'in place'));
      entry.actions.append(select, entry.primary, entry.overwrite);
      item.append(entry.actions);
      showForm(entry);
    }
    item.append(entry.done);

    const more = element('details', 'more');
    more.append(element('summary', '', 'Details'));
    if (detail) more.append(element('p', 'meaning', detail));
    if (run && run.lines.length) {
      more.append(element('p', 'caption', entry.came === 'sfc' ? 'The tool\'s lines, on the image with a header put in front:' : 'The tool\'s lines:'));
      const lines = element('pre', 'lines');
      lines.append(element('samp', '', run.lines.join('\n')));
      more.append(lines);
    }
    if (entry.picture) more.append(entry.picture);
    if (sums) {
      const table = element('dl', 'hashes');
      const add = (label, value) => table.append(element('dt', '', label), element('dd', '', value));
      const given = outcome === 'unknown' ? 'The file' : `The image given${entry.came === 'smc' ? ', without its header' : ''}`;
      add(`${given}: CRC32`, sums.crc32);
      add(`${given}: SHA-1`, sums.sha1 || 'not available: the page is not on a secure connection');
      more.dataset.hashed = entry.result ? 'not yet' : 'shown';
      if (entry.result) {
        // Hashed when first opened, so that a result costs no more than it must.
        more.addEventListener('toggle', async () => {
          if (!more.open || more.dataset.hashed !== 'not yet' || !entry.result) return;
          more.dataset.hashed = 'working';
          for (const [value, form] of Object.entries(Forms)) {
            const sum = await hashes(form.bytes(entry.result));
            add(`The result ${form.ext}: CRC32`, sum.crc32);
            add(`The result ${form.ext}: SHA-1`, sum.sha1 || 'not available');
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
      status.textContent = 'Nothing to work on: the drop held no files.';
      return;
    }
    const ring = keyboard;
    const added = givens.map(() => {
      const item = element('li', 'result', 'Working…');
      item.dataset.outcome = 'working';
      const entry = { item, outcome: 'working', result: null, kept: '', came: 'smc' };
      entries.push(entry);
      return entry;
    });
    results.append(...added.map((entry) => entry.item));
    busy++;
    clear.hidden = true;
    status.textContent = givens.length === 1 ? 'Working…' : `Working on ${givens.length} files…`;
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
          entry.item.replaceChildren(element('p', 'what', `Something went wrong (${error.message}); nothing was saved.`));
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

  saveAll.addEventListener('click', async () => {
    for (const entry of pending()) await keep(entry, 'in place');
  });
  // One zip of every result under its download name: one download, in every
  // browser, with no question of many files. Stored, not compressed: it is
  // at once, and the images gain little.
  downloadAll.addEventListener('click', () => {
    const files = {};
    const taken = [];
    for (const entry of pending()) {
      let saveAs = copyName(entry);
      for (let n = 2; saveAs in files; n++) saveAs = copyName(entry).replace(/ \(expanded\)/, ` (expanded ${n})`);
      files[saveAs] = [chosen(entry), { level: 0 }];
      taken.push([entry, saveAs]);
    }
    const zip = fflate.zipSync(files);
    const zipName = `expanded images (${taken.length}).zip`;
    download(zipName, zip, 'application/zip');
    for (const [entry, saveAs] of taken) kept(entry, 'downloaded', `Downloaded in ${zipName} as ${saveAs}. The original is unchanged.`);
  });
  clear.addEventListener('click', () => {
    entries = [];
    results.replaceChildren();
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
      if (before) byId('update').textContent = 'A new version is ready: reload the page to use it · ';
    });
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }
})();
