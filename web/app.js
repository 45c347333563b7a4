// Runs the tool itself, compiled to WebAssembly, on each file given to the page:
// the file goes into the module's in-memory file system, main runs on its name,
// and the file is read back. Nothing leaves the browser.
'use strict';

(() => {
  // Far larger than any cartridge image; refused before it is read, so that a
  // dropped video does not hold the tab.
  const MaxBytes = 64 * 1024 * 1024;
  const TitleEnd = 0x101c0 + 15;
  const ExpandedSize = 0x400200;

  const status = document.getElementById('status');
  const results = document.getElementById('results');
  const drop = document.getElementById('drop');
  const choose = document.getElementById('choose');
  const input = document.getElementById('files');

  // Compiled once; each file gets a fresh instance, as each command gets a fresh process.
  const compiled = fetch('tovrast.wasm')
    .then((response) => {
      if (!response.ok) throw new Error(`tovrast.wasm: HTTP ${response.status}`);
      return response.arrayBuffer();
    })
    .then((bytes) => WebAssembly.compile(bytes));
  compiled.then(
    () => { status.textContent = 'Ready: drop image files on the page or choose them.'; },
    (error) => { status.textContent = `The tool could not be loaded (${error.message}). Serve this folder over HTTP.`; });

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

  const Kinds = new Map([
    ['EarthBound ROM loaded. Expanding.', 'EarthBound'],
    ['Mother 2 ROM loaded. Expanding.', 'Mother 2'],
    ['EarthBound ROM version 2 (bad dump) detected. Expanding anyway.', 'EarthBound version 2 (a bad dump)'],
  ]);

  // What the tool's lines mean: a few words to announce and a sentence to show.
  function meaning(run, before, folder) {
    const first = run.lines[0] || '';
    const last = run.lines[run.lines.length - 1] || '';
    const kind = Kinds.get(first);
    if (first.startsWith('Unable to open ')) {
      return folder ? ['a folder, not read', 'This is a folder. The tool works on one image file at a time: give it the files inside instead.']
        : ['could not be opened', 'The tool could not open the file.'];
    }
    if (last.startsWith('Unable to expand ')) {
      return ['could not be expanded', `Recognised as ${kind}, but the fill could not be written; the file was left as it was.`];
    }
    if (run.exit !== 0) return ['stopped with an error', 'The tool stopped with an error; nothing was changed.'];
    if (!kind) {
      return ['not an image the tool knows, left alone',
        `Not an image the tool knows, so it was left alone: the title at offset 0x101C0 is none of the three it recognises${
          before < TitleEnd ? ' (the file is too short to hold one)' : ''}. Images without the 512-byte header in front (title at 0xFFC0) are not recognised.`];
    }
    const grown = run.after.length - before;
    if (grown === 0) {
      return ['already large enough, nothing to save',
        `Recognised as ${kind}. It is already large enough, so nothing was changed and there is nothing to save.`];
    }
    return [`${kind}, expanded, ready to save`,
      `Recognised as ${kind} and expanded: ${bytes(grown)} of fill (${count(grown / 256)} blocks of 256 bytes) were appended after the image; nothing before it changed. Save it to keep it.`];
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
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

  async function save(given, after, button, note) {
    button.disabled = true;
    const { name, handle, file } = given;
    let why = '';
    if (handle && handle.createWritable) {
      try {
        const outcome = await saveInPlace(handle, file, after);
        if (outcome === 'saved') {
          button.textContent = 'Saved';
          note.textContent = `Saved in place: ${bytes(after.length - file.size)} appended to ${name}, which is now ${bytes(after.length)}.`;
          return;
        }
        if (outcome === 'changed') {
          note.textContent = `${name} changed on disk since it was read, so nothing was saved. Give it to the page again.`;
          return;
        }
        why = 'Permission to write the file was refused, so it was downloaded instead';
      } catch (error) {
        why = `Saving in place failed (${error.message}), so it was downloaded instead`;
      }
    }
    download(name, after);
    button.disabled = false;
    button.textContent = 'Download again';
    note.textContent = `${why || 'Downloaded'}: the whole expanded image (${bytes(after.length)}) went to your downloads as ${name}. The original file is unchanged.`;
  }

  // One result, filled in where its place in the list was kept.
  async function show(given, item) {
    let file = given.file || null;
    let handle = given.handle || null;
    let folder = Boolean(given.entry && given.entry.isDirectory);
    if (given.pendingHandle) handle = await given.pendingHandle;
    if (handle && handle.kind === 'directory') {
      folder = true;
      handle = null;
    }
    let name = given.name || (file && file.name) || (handle && handle.name) || 'The file';
    let brief = 'not read';
    let sentence = '';
    let data = null;
    if (!folder) {
      try {
        if (!file) file = await handle.getFile();
        name = file.name;
        if (file.size > MaxBytes) {
          brief = 'too large, not read';
          sentence = `At ${approx(file.size)} this is far larger than any cartridge image (the limit here is 64 MiB), so it was not read and nothing was saved.`;
        } else {
          data = new Uint8Array(await file.arrayBuffer());
        }
      } catch (error) {
        brief = 'could not be read';
        sentence = `The browser could not read this file (${error.name}: it may have been moved, changed or deleted), so nothing was saved.`;
      }
    }

    item.replaceChildren(element('h3', 'name', name));
    let run = null;
    if (data || folder) {
      try {
        run = await runTool(name, data);
        [brief, sentence] = meaning(run, data ? data.length : 0, folder);
      } catch (error) {
        brief = 'the tool could not run';
        sentence = `The tool could not run (${error.message}); nothing was saved.`;
      }
    }
    if (run) {
      const lines = element('pre', 'lines');
      lines.append(element('samp', '', run.lines.join('\n')));
      item.append(lines);
    }
    item.append(element('p', 'meaning', sentence));
    if (run && run.after) item.append(picture(data.length, run.after.length));
    if (run && run.exit === 0 && run.after && run.after.length > data.length) {
      const actions = element('div', 'actions');
      const button = element('button', 'save', handle ? 'Save in place' : 'Download expanded image');
      button.type = 'button';
      const note = element('p', 'saved');
      note.setAttribute('role', 'status');
      button.addEventListener('click', () => save({ name, handle, file }, run.after, button, note));
      actions.append(button, note);
      item.append(actions);
    }
    return { said: `${name}: ${brief}.`, state: run && run.exit === 0 ? 'done' : 'refused' };
  }

  // Files are worked on one at a time, in the order given, each under its own
  // heading, below the results before them.
  let queue = Promise.resolve();
  function take(givens, start) {
    if (givens.length === 0) {
      status.textContent = 'Nothing to work on: the drop held no files.';
      return;
    }
    const items = givens.map(() => {
      const item = element('li', 'result', 'Working…');
      item.dataset.state = 'working';
      return item;
    });
    results.append(...items);
    status.textContent = givens.length === 1 ? 'Working…' : `Working on ${givens.length} files…`;
    queue = queue.then(async () => {
      const said = [];
      for (let i = 0; i < givens.length; i++) {
        let shown;
        try {
          shown = await show(givens[i], items[i]);
        } catch (error) {
          // Whatever went wrong, the next files still get their turn.
          items[i].replaceChildren(element('p', 'meaning', `Something went wrong (${error.message}); nothing was saved.`));
          shown = { said: 'A file: something went wrong.', state: 'refused' };
        }
        said.push(shown.said);
        // Marked once it is on the screen, with the time since the files were given.
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        items[i].dataset.ms = (performance.now() - start).toFixed(1);
        items[i].dataset.state = shown.state;
      }
      status.textContent = said.join(' ');
    });
  }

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
})();
