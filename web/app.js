// Runs the tool itself, compiled to WebAssembly, on each file given to the page:
// the file goes into the module's in-memory file system, main runs on its name,
// and the file is read back. Nothing leaves the browser. The page is put
// together into one file, with the tool's runtime (createTovrast) and its
// WebAssembly (TovrastWasm, base64) before this script.
(() => {
  'use strict';

  // Far larger than any cartridge image; refused before it is read, so that a
  // dropped video does not hold the tab.
  const MaxBytes = 64 * 1024 * 1024;
  const TitleEnd = 0x101c0 + 15;
  const ExpandedSize = 0x400200;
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

  // The tool's first line for each image it knows, and how the page names it.
  const Kinds = new Map([
    ['EarthBound ROM loaded. Expanding.', ['EarthBound', 'an EarthBound image']],
    ['Mother 2 ROM loaded. Expanding.', ['Mother 2', 'a Mother 2 image']],
    ['EarthBound ROM version 2 (bad dump) detected. Expanding anyway.',
      ['EarthBound version 2 (a bad dump)', 'an image of EarthBound version 2 (a bad dump)']],
  ]);

  // Each outcome in a symbol and words, so that none is told by colour alone;
  // the summary counts them in this order.
  const Outcomes = {
    expanded: ['✓', 'Expanded', (n) => `${n} expanded`],
    full: ['=', 'Already full', (n) => `${n} already full`],
    headerless: ['+', 'Needs the header', (n) => `${n} ${n === 1 ? 'needs' : 'need'} the header`],
    headered: ['+', 'Header added', (n) => `${n} with the header added`],
    unknown: ['?', 'Not recognised', (n) => `${n} not recognised`],
    failed: ['✕', 'Failed', (n) => `${n} failed`],
  };

  // What the tool's lines mean: an outcome and a sentence to show.
  function meaning(run, before, folder) {
    const first = run.lines[0] || '';
    const last = run.lines[run.lines.length - 1] || '';
    const kind = Kinds.get(first);
    if (first.startsWith('Unable to open ')) {
      return folder ? ['failed', 'This is a folder. The tool works on one image file at a time: give it the files inside instead.']
        : ['failed', 'The tool could not open the file.'];
    }
    if (last.startsWith('Unable to expand ')) {
      return ['failed', `Recognised as ${kind ? kind[0] : 'an image it knows'}, but the fill could not be written; the file was left as it was.`];
    }
    if (run.exit !== 0) return ['failed', 'The tool stopped with an error; nothing was changed.'];
    if (!kind) {
      return ['unknown', `This is not an image the tool knows, so it was left alone: the title at offset 0x101C0 is none of the three it recognises${
        before < TitleEnd ? ' (the file is too short to hold one)' : ''}.`];
    }
    const grown = run.after.length - before;
    if (grown === 0) {
      return ['full', `Recognised as ${kind[0]}. It is already full size, so nothing was changed and there is nothing to save. (The tool's line says "Expanding" all the same.)`];
    }
    return ['expanded', `Recognised as ${kind[0]} and expanded: ${bytes(grown)} of fill (${count(grown / 256)} blocks of 256 bytes) were added after the image; nothing before it changed. Save it to keep it.`];
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function button(text, label, action) {
    const node = element('button', '', text);
    node.type = 'button';
    // Each card's buttons say whose they are.
    node.setAttribute('aria-label', label);
    node.addEventListener('click', action);
    return node;
  }

  // The file before and after, drawn to one scale: that of an expanded image,
  // unless the file is larger, so that every result can be compared.
  function picture(before, after) {
    const figure = element('figure', 'picture');
    const scale = Math.max(before, after, ExpandedSize);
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
    row('After', [['image', before], ['fill', after - before]],
      after > before ? `${bytes(after)} (${approx(after)}): ${bytes(after - before)} of fill` : `${bytes(after)}, unchanged`);
    figure.setAttribute('role', 'img');
    figure.setAttribute('aria-label', `Before: ${bytes(before)}. After: ${bytes(after)}.`);
    return figure;
  }

  function download(name, data) {
    const url = URL.createObjectURL(new Blob([data], { type: 'application/octet-stream' }));
    const link = element('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // Writes only the appended bytes into the file on disk; the browser swaps
  // the file in whole on close.
  async function saveInPlace(handle, file, after) {
    let permission = handle.queryPermission ? await handle.queryPermission({ mode: 'readwrite' }) : 'prompt';
    if (permission !== 'granted') permission = await handle.requestPermission({ mode: 'readwrite' });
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

  // Every card given to the page, in order; each keeps its result until it is
  // saved or cleared.
  let entries = [];
  let busy = 0;
  const pending = () => entries.filter((entry) => entry.after && entry.outcome === 'expanded');
  const canWrite = (entry) => Boolean(entry.handle && entry.handle.createWritable);

  function summarise() {
    if (busy) return;
    const counts = new Map();
    const key = (entry) => (entry.outcome === 'headerless' && entry.saved ? 'headered' : entry.outcome);
    for (const entry of entries) counts.set(key(entry), (counts.get(key(entry)) || 0) + 1);
    const parts = [];
    for (const [outcome, [, , words]] of Object.entries(Outcomes)) {
      const n = counts.get(outcome);
      if (!n) continue;
      let part = words(n);
      if (outcome === 'expanded') {
        const saved = entries.filter((entry) => entry.outcome === outcome && entry.saved).length;
        if (saved) part += saved === n ? (n === 1 ? ' (saved)' : ' (all saved)') : ` (${saved} saved)`;
      }
      parts.push(part);
    }
    status.textContent = parts.length ? `${parts.join(', ')}.` : 'Cleared: choose more image files.';
    const waiting = pending();
    const several = waiting.length > 1;
    saveAll.hidden = !several || !waiting.every(canWrite);
    saveAll.textContent = `Save all ${waiting.length} in place`;
    downloadAll.hidden = !several;
    downloadAll.textContent = `Download all ${waiting.length}`;
    clear.hidden = entries.length === 0;
  }

  // Marks a card as kept and lets its result go.
  function kept(entry, how, sentence) {
    entry.after = null;
    entry.saved = how;
    entry.item.dataset.saved = how;
    const words = Outcomes[entry.outcome === 'headerless' ? 'headered' : entry.outcome][1];
    entry.badge.lastChild.textContent = how === 'in place' ? `${words} and saved` : `${words}, downloaded`;
    entry.actions.replaceChildren();
    entry.note.textContent = sentence;
    summarise();
  }

  async function keep(entry, how) {
    const { name, handle, file, after } = entry;
    if (!after) return;
    for (const node of entry.actions.querySelectorAll('button')) node.disabled = true;
    let why = '';
    if (how === 'in place' && canWrite(entry)) {
      try {
        const outcome = await saveInPlace(handle, file, after);
        if (outcome === 'saved') {
          kept(entry, 'in place', `Saved in place: ${bytes(after.length - file.size)} added to ${name}, which is now ${bytes(after.length)}.`);
          return;
        }
        if (outcome === 'changed') {
          entry.note.textContent = `${name} changed on disk since it was read, so nothing was saved in place. Give it to the page again, or download this copy.`;
          for (const node of entry.actions.querySelectorAll('button.copy')) node.disabled = false;
          return;
        }
        why = 'Permission to write the file was refused, so it was downloaded instead';
      } catch (error) {
        why = `Saving in place failed (${error.message}), so it was downloaded instead`;
      }
    }
    const saveAs = entry.saveAs || name;
    download(saveAs, after);
    kept(entry, 'downloaded', `${why || 'Downloaded'}: ${entry.saveAs ? `the header, the image and its fill (${bytes(after.length)}) went to your downloads as ${saveAs}`
      : `the whole expanded image (${bytes(after.length)}) went to your downloads as ${saveAs}`}. The original file is unchanged.`);
  }

  // The name for an image with its header added: the original's, ending in .smc.
  const withHeaderName = (name) => `${name.replace(/\.[^.]*$/, '')}.smc`;

  // Would the tool know these bytes with a header in front? Asked of the tool
  // itself, run once more on the header and the image.
  async function headerless(name, data) {
    if (data.length === 0 || data.length + HeaderBytes > MaxBytes) return null;
    const headed = new Uint8Array(HeaderBytes + data.length);
    headed.set(data, HeaderBytes);
    const run = await runTool(name, headed);
    const kind = Kinds.get(run.lines[0] || '');
    return kind && run.exit === 0 ? { kind, after: run.after } : null;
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
    let sentence = '';
    let data = null;
    if (!folder) {
      try {
        if (!file) file = await handle.getFile();
        name = file.name;
        if (file.size > MaxBytes) {
          sentence = `At ${approx(file.size)} this is far larger than any cartridge image (the limit here is 64 MiB), so it was not read and nothing was saved.`;
        } else {
          data = new Uint8Array(await file.arrayBuffer());
        }
      } catch (error) {
        sentence = `The browser could not read this file (${error.name}: it may have been moved, changed or deleted), so nothing was saved.`;
      }
    }

    let run = null;
    let offer = null;
    if (data || folder) {
      try {
        run = await runTool(name, data);
        [outcome, sentence] = meaning(run, data ? data.length : 0, folder);
        if (outcome === 'unknown' && data) offer = await headerless(name, data);
      } catch (error) {
        outcome = 'failed';
        sentence = `The tool could not run (${error.message}); nothing was saved.`;
      }
    }
    Object.assign(entry, { name, handle, file, outcome });

    const heading = element('h3', 'name');
    heading.tabIndex = -1;
    const [symbol, words] = Outcomes[offer ? 'headerless' : outcome];
    entry.badge = element('span', 'badge');
    const mark = element('span', 'symbol', symbol);
    mark.setAttribute('aria-hidden', 'true');
    entry.badge.append(mark, element('span', '', words));
    heading.append(entry.badge, element('span', 'file', name));
    item.replaceChildren(heading);
    item.dataset.outcome = offer ? 'headerless' : outcome;
    if (run) {
      const lines = element('pre', 'lines');
      lines.append(element('samp', '', run.lines.join('\n')));
      item.append(lines);
    }
    if (offer) {
      entry.outcome = 'headerless';
      entry.saveAs = withHeaderName(name);
      sentence = `This looks like ${offer.kind[1]} without the 512-byte header in front, which the tool needs. The page can put the header in front and expand it into a new file, ${entry.saveAs}; the original stays as it is.`;
    }
    item.append(element('p', 'meaning', sentence));
    if (run && run.after && !offer) item.append(picture(data.length, run.after.length));
    entry.actions = element('div', 'actions');
    entry.note = element('p', 'saved');
    if (offer) {
      entry.after = offer.after;
      const grows = offer.after.length > HeaderBytes + data.length;
      const text = grows ? 'Add the header and expand' : 'Add the header';
      entry.actions.append(button(text, `${text}: ${name}`, () => keep(entry, 'download')));
    } else if (outcome === 'expanded') {
      entry.after = run.after;
      if (canWrite(entry)) {
        entry.actions.append(button('Save in place', `Save in place: ${name}`, () => keep(entry, 'in place')));
      }
      const copy = button(canWrite(entry) ? 'Download a copy' : 'Download expanded image',
        `${canWrite(entry) ? 'Download a copy' : 'Download expanded image'}: ${name}`, () => keep(entry, 'download'));
      copy.classList.add('copy');
      entry.actions.append(copy);
    }
    item.append(entry.actions, entry.note);
    return heading;
  }

  // Files are worked on one at a time, in the order given, each under its own
  // heading, below the results before them.
  let queue = Promise.resolve();
  function take(givens, start) {
    if (givens.length === 0) {
      status.textContent = 'Nothing to work on: the drop held no files.';
      return;
    }
    const added = givens.map(() => {
      const item = element('li', 'result', 'Working…');
      item.dataset.outcome = 'working';
      const entry = { item, outcome: 'working', after: null, saved: '' };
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
          entry.item.replaceChildren(element('p', 'meaning', `Something went wrong (${error.message}); nothing was saved.`));
        }
        // The first result of these takes focus, and so comes into view.
        if (i === 0 && heading) {
          first = heading;
          heading.focus({ preventScroll: true });
          entry.item.scrollIntoView({ block: 'nearest' });
        }
        // Marked once it is on the screen, with the time since the files were given.
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        entry.item.dataset.ms = (performance.now() - start).toFixed(1);
        entry.item.dataset.state = 'shown';
      }
      busy--;
      summarise();
      // Kept in view while the summary above it changes, unless the user has moved on.
      if (first && document.activeElement === first) first.parentNode.scrollIntoView({ block: 'nearest' });
    });
  }

  saveAll.addEventListener('click', async () => {
    for (const entry of pending()) await keep(entry, 'in place');
  });
  downloadAll.addEventListener('click', async () => {
    for (const entry of pending()) await keep(entry, 'download');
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
