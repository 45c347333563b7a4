// The page's flow: files given (chosen, dropped or opened with the installed
// app) are read and worked on one at a time, each in a row of its own, and
// the summary and the buttons for all of them follow. The page is put
// together into one script: the build's parts first (the tool's runtime,
// createTovrast; its WebAssembly, TovrastWasm; the known clean dumps,
// TovrastDumps; the words, TovrastStrings), then words.js, sums.js, zip.js,
// tool.js and rows.js, and this last.
(() => {
  'use strict';
  const { t, words, approx, say, label, rich } = tovrastWords;
  const { MaxBytes } = tovrastTool;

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

  tovrastWords.switcher(byId('languages'));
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
  tovrastWords.use(tovrastWords.preferred());

  tovrastTool.compiled.then(
    () => {
      choose.disabled = false;
      say(status, words(touch ? 'status.readyTouch' : 'status.ready'));
    },
    (error) => say(status, words('status.loadFailed', { error: error.message })));

  const rows = tovrastRows(() => summarise());
  const { Outcomes, element } = rows;

  // Every row given to the page, in order; each keeps its result until it is
  // saved over its original or cleared, so that a download can be made again.
  let entries = [];
  let busy = 0;
  const pending = () => entries.filter((entry) => entry.result && !entry.kept);
  // Bad dumps are overwritten from their own rows only, beside their warning.
  const overwritable = () => pending().filter((entry) => entry.outcome !== 'warning');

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
    saveAll.hidden = writable.length < 2 || !writable.every(rows.canWrite);
    say(saveAll, words('action.saveAll', { n: writable.length }));
    downloadAll.hidden = !several;
    say(downloadAll, words('action.downloadAll', { n: waiting.length }));
    clear.hidden = entries.length === 0;
  }

  // One result, filled in where its place in the list was kept.
  async function show(given, entry) {
    let file = given.file || null;
    let handle = given.handle || null;
    let folder = Boolean(given.entry && given.entry.isDirectory);
    if (given.pendingHandle) handle = await given.pendingHandle;
    if (handle && handle.kind === 'directory') {
      folder = true;
      handle = null;
    }
    let name = given.name || (file && file.name) || (handle && handle.name) || '';
    let what = null;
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
    const judged = data || folder ? await tovrastTool.judge(name, data, folder) : { outcome: 'failed', what };
    return rows.draw(entry, { name, handle, file, data }, judged);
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
    for (const entry of overwritable()) await rows.keep(entry, 'in place');
    if (here) onward(saveAll);
  });
  // One zip of every result under its download name: one download, in every
  // browser, with no question of many files.
  // Each result is made again for it, which takes a moment: a second click meanwhile does nothing.
  let zipping = false;
  downloadAll.addEventListener('click', async () => {
    if (zipping) return;
    zipping = true;
    say(status, words('status.workingOn', { n: pending().length }));
    const files = new Map();
    const taken = [];
    // One name once, whatever its case: Windows and macOS take "A.smc" for "a.smc".
    const names = new Set();
    try {
      for (const entry of pending()) {
        let data;
        try {
          data = await rows.chosen(entry);
        } catch (error) {
          // Left out, and its row says why.
          rows.failed(entry, error);
          continue;
        }
        let saveAs = rows.copyName(entry);
        for (let n = 2; names.has(saveAs.toLowerCase()); n++) saveAs = rows.copyName(entry, n);
        names.add(saveAs.toLowerCase());
        files.set(saveAs, data);
        taken.push([entry, saveAs]);
      }
    } finally {
      zipping = false;
    }
    if (!taken.length) {
      summarise();
      return;
    }
    const zipName = `expanded images (${taken.length}).zip`;
    rows.download(zipName, tovrastZip(files), 'application/zip');
    const here = document.activeElement === downloadAll;
    for (const [entry, saveAs] of taken) rows.kept(entry, 'downloaded', words('done.zipped', { zip: zipName, file: saveAs }));
    if (here) onward(downloadAll);
  });
  clear.addEventListener('click', () => {
    entries = [];
    results.replaceChildren();
    // The rows' words go with the rows.
    tovrastWords.forget();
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
