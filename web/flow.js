// The page's flow: files given (chosen, dropped or opened with the installed
// app) are read and worked on one at a time, each in a row of its own, and
// the summary and the buttons for all of them follow. The page is put
// together into one script: the build's parts first (the tool's runtime,
// createTovrast; its WebAssembly, TovrastWasm; the known clean dumps,
// TovrastDumps; the words, TovrastStrings), then words.js, sums.js, what the
// page takes of fflate (tovrastFflate), zip.js, header.js, tool.js,
// names.js, patching.js and rows.js, and this last.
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

  tovrastWords.switcher(byId('languages'));
  // The page's own elements.
  for (const node of document.querySelectorAll('[data-t]')) say(node, words(node.dataset.t));
  label(document.querySelector('meta[name=description]'), 'content', words('page.description'));
  const copyPattern = (ext) => () => {
    const node = document.createElement('code');
    const name = document.createElement('var');
    name.textContent = t('page.noteName');
    node.append(name, ` (expanded)${ext}`);
    return node;
  };
  rich(document.querySelector('.note'), 'page.note', { copy: copyPattern('.smc'), bare: copyPattern('.sfc') });
  tovrastWords.use(tovrastWords.preferred());

  tovrastTool.compiled.then(
    () => {
      choose.disabled = false;
      say(status, words('status.ready'));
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
  const overwritable = () => pending().filter((entry) => entry.outcome !== 'warning' && entry.outcome !== 'patched');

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
    if (data && tovrastIsZip(name, data)) return opened(entry, { name, handle, file, data });
    // A patch waits for the images given with it.
    if (data && tovrastTool.isPatch(name, data)) {
      entry.patch = { name, data };
      return null;
    }
    const judged = data || folder ? await tovrastTool.judge(name, data, folder) : { outcome: 'failed', what };
    const heading = rows.draw(entry, { name, handle, file, data }, judged);
    patchable(entry, name, data, judged);
    return heading;
  }

  // An image a patch can be applied to, in each of its forms.
  function patchable(entry, name, data, judged) {
    const kind = judged.run && tovrastTool.Kinds.get(judged.run.out[0]);
    if (kind && judged.run.after && ['expanded', 'warning', 'full'].includes(judged.outcome)) {
      const { dump } = judged;
      // Its bytes made again when a patch comes, as a result's are.
      const after = entry.result || (entry.file ? tovrastTool.remade(entry.file, name, judged.came, judged.run.after.length)
        : tovrastTool.held(judged.run.after));
      entry.image = {
        // The tool's own bytes while a patch given with the image waits, so that it need not run again.
        after, fresh: entry.patching ? tovrastTool.held(judged.run.after) : null, before: data.length, came: judged.came,
        named: dump ? words('what.known', { dump: dump.says }) : words(kind.bad ? 'what.bad' : 'what.other', { game: kind.game }),
        short: dump ? () => dump.says : kind.game,
        stem: name.replace(/\.[^.]*$/, '') || name,
      };
    }
  }

  // The image's form in a modder's words: "expanded, without its header".
  const Headers = { given: 'patch.given', zeros: 'patch.zeros', none: 'patch.none' };
  const formWords = (expanded, header) => words('patch.form', { expanded: words(expanded ? 'patch.expanded' : 'patch.notExpanded'), header: words(Headers[header]) });
  // The applier's refusals, in the page's words; its own, which say which damage, in the details.
  const Why = { notPatch: 'why.notPatch', tooLarge: 'why.tooLarge', memory: 'why.tooLarge', targetSum: 'why.targetSum' };
  const { Bytes: HeaderBytes, bare, headed } = tovrastHeader;

  // A row for `entry`'s patch applied to each image it fits: `entry`'s own
  // row first, one more after it for each further image. A refusal leaves a
  // row with nothing to download. Gives the first row's heading.
  async function patchRows(entry, given) {
    const { name, data } = entry.patch;
    // The images' bytes, made again; one whose file changed since is left out.
    const images = [];
    for (const image of given) {
      try {
        images.push({ ...image, after: await (image.fresh || image.after).bytes() });
      } catch {
        // Its own row says so when its result is next wanted.
      }
    }
    const patchStem = name.replace(/\.[^.]*$/, '') || name;
    let last = entry;
    const row = (saveAs) => {
      if (last !== entry || entry.item.dataset.state === 'shown') {
        const item = element('li', 'result');
        const next = { item, outcome: 'working', result: null, kept: '', came: 'smc', got: new Set() };
        last.item.after(item);
        // Not if Clear has let the rows go meanwhile.
        if (entries.includes(last)) entries.splice(entries.indexOf(last) + 1, 0, next);
        last = next;
      }
      last.item.dataset.state = 'shown';
      last.saveAs = saveAs;
      return last;
    };
    let top = null;
    const draw = (target, given, judged) => {
      const heading = rows.draw(target, given, judged);
      top = top || heading;
      return top;
    };
    const refuse = (what, detail) => draw(row(null), { name, data: null }, { outcome: 'failed', what, detail });
    const refusal = (done) => refuse(words('patch.failed', { patch: name, why: words(Why[done.error] || 'why.damaged') }),
      words('patch.reason', { reason: done.reason }));
    if (!images.length) return draw(row(null), { name, data: null }, { outcome: 'unknown', what: words('what.patch') });
    const info = await tovrastPatching.apply(null, data);
    if (info.error) return refusal(info);
    // Each result under the patch's name; the image's too where there are several.
    const saveAs = (image, several) => (several ? `${patchStem} (${image.stem})` : patchStem);
    const made = (file, what, results, came, before, open) => {
      const target = row(file);
      target.forms = results;
      draw(target, { name: `${file}${bare(came) ? '.sfc' : '.smc'}`, data: { length: before } },
        { outcome: 'patched', what, detail: null, came, run: { after: results.smc, lines: [] }, patched: true, open });
    };
    if (info.format === 'IPS') {
      // No sum to find the form by: the expanded image as it came, and the other form beside it.
      for (const image of images) {
        const { after } = image;
        const both = { smc: await tovrastPatching.apply(after, data), sfc: await tovrastPatching.apply(after.subarray(HeaderBytes), data) };
        const own = both[image.came];
        if (own.error) {
          refusal(own);
          continue;
        }
        // The other form's result, or failing that (past what IPS can reach) the same bytes in the other form.
        const whole = headed(own.result, image.came);
        const results = { smc: both.smc.result || whole, sfc: both.sfc.result || whole.subarray(HeaderBytes) };
        const what = words('patch.ips', { image: image.named, form: formWords(true, bare(image.came) ? 'none' : 'given'),
          patch: name, crc32: tovrastSums.hex(own.targetCrc) });
        made(saveAs(image, images.length > 1), what, results, image.came, after.length - tovrastHeader.added(image.came), true);
      }
      return top;
    }
    // UPS and BPS name the file they were made for: the form of an image with its size and CRC32.
    const fits = [];
    for (const image of images) {
      const form = tovrastPatching.pick(tovrastPatching.forms(image.after, image.before, image.came), info);
      // Made with a header, as the tool's results are: zeros in front of a result for a form without.
      const done = form && await tovrastPatching.apply(form.bytes(), data, form.header === 'none' ? HeaderBytes : 0);
      if (done && done.error !== 'wrongSource') fits.push([image, form, done]);
    }
    if (!fits.length) {
      const dump = tovrastPatching.known(info, TovrastDumps);
      const parts = { size: words('size.bytes', { n: info.sourceSize }), crc32: tovrastSums.hex(info.sourceCrc),
        image: () => images.map((image) => image.short()).join(t('next.join')) };
      // The applier's own refusal: any form will do, as none fits.
      const { reason } = await tovrastPatching.apply(images[0].after, data);
      return refuse(dump ? words('patch.wrongKnown', { ...parts, dump: dump.dump.says, form: formWords(dump.expanded, dump.header) })
        : words('patch.wrong', parts), words('patch.reason', { reason }));
    }
    for (const [image, form, done] of fits) {
      if (done.error) {
        refusal(done);
        continue;
      }
      // The form made is the one offered first.
      const came = form.header === 'none' ? 'sfc' : 'smc';
      const whole = done.result;
      const what = words('patch.done', { image: image.named, form: formWords(form.expanded, form.header), patch: name });
      made(saveAs(image, fits.length > 1), what, { smc: whole, sfc: whole.subarray(HeaderBytes) }, came, form.size, false);
    }
    return top;
  }

  // A row of its own for a file found inside another, after `previous`.
  function after(previous) {
    const entry = fresh();
    entry.from = previous.from || previous;
    previous.item.after(entry.item);
    entries.splice(entries.indexOf(previous) + 1, 0, entry);
    return entry;
  }

  // A .zip given: each image in it worked on as if given alone, in a row of
  // its own named "archive.zip › image.smc", the zip's row the first of them,
  // and each patch in it as if given beside them; its other files (a readme)
  // are left out, never unpacked. An image is what is named as one or has a
  // ROM's size, a patch what is named as one or begins as one. One that
  // cannot be unpacked (damaged, encrypted, packed in a way the page cannot
  // undo, or past what one zip may unpack to) says so in a row of its own.
  const ImageName = /\.(smc|sfc|swc|fig)$/i;
  const PatchName = /\.(ips|ups|bps)$/i;
  // Files beside a hack that no ROM is: readmes, pages and pictures.
  const Readme = /\.(txt|md|nfo|diz|pdf|html?|png|jpe?g|gif)$/i;
  // The tool knows an image by its title, past the first 64 KiB.
  const RomSized = (size) => size > 0x10000;
  // Why a whole .zip is refused, and why one file in it is not unpacked.
  const ZipWhy = { notZip: 'zip.notZip', form: 'zip.form', overlap: 'zip.overlap' };
  const Trouble = { damaged: 'what.zipDamaged', encrypted: 'what.zipEncrypted', method: 'what.zipMethod', budget: 'what.zipBudget' };
  async function opened(entry, given) {
    let zip;
    try {
      zip = tovrastZipped(given.data);
    } catch (error) {
      const what = error.why === 'tooMany' ? words('what.zipTooMany', { n: error.n })
        : words('what.zipUnreadable', { error: ZipWhy[error.why] ? words(ZipWhy[error.why]) : error.message });
      return rows.draw(entry, given, { outcome: 'failed', what });
    }
    let heading = null;
    let row = entry;
    const patches = [];
    const draw = (one, data, judged) => {
      if (heading) row = after(row);
      const drawn = rows.draw(row, { name: one.name, shown: `${given.name} › ${one.path}`, handle: null, file: null, data }, judged);
      if (data) patchable(row, one.name, data, judged);
      heading = heading || drawn;
    };
    const refused = (one, why) => draw(one, null, { outcome: 'failed', what: words(Trouble[why], { method: one.method }) });
    for (const one of zip.entries) {
      if (Readme.test(one.path)) continue;
      const named = ImageName.test(one.name);
      if (one.trouble) {
        refused(one, one.trouble);
        continue;
      }
      if (one.size > MaxBytes) {
        if (named) draw(one, null, { outcome: 'failed', what: words('what.tooLarge', { size: approx(one.size) }) });
        continue;
      }
      // A patch is known by its first bytes: those alone are unpacked to find one.
      if (!named && !PatchName.test(one.name) && !RomSized(one.size) && !tovrastTool.isPatch(one.name, await zip.peek(one, 5))) continue;
      let data;
      try {
        data = await zip.unpack(one);
      } catch (error) {
        refused(one, error.why in Trouble ? error.why : 'damaged');
        continue;
      }
      if (!named && tovrastTool.isPatch(one.name, data)) {
        patches.push({ name: one.name, data });
        continue;
      }
      const judged = await tovrastTool.judge(one.name, data, false);
      if (judged.outcome === 'unknown' && !named) continue;
      draw(one, data, judged);
    }
    // Each patch in a row of its own, after the images, applied with the patches given.
    patches.forEach((patch, k) => {
      if (heading || k) row = after(row);
      row.patch = patch;
    });
    if (heading || patches.length) return heading;
    return rows.draw(entry, given, { outcome: 'unknown', what: words('what.zipNone') });
  }


  // How the last files came: after a click or a drop, focus moves with no ring.
  let keyboard = false;
  document.addEventListener('keydown', () => { keyboard = true; }, true);
  document.addEventListener('pointerdown', () => { keyboard = false; }, true);

  // A row waiting for its file, with words of its own, which the result replaces.
  function fresh() {
    const item = element('li', 'result');
    item.append(element('span', '', words('row.working')));
    item.dataset.outcome = 'working';
    return { item, outcome: 'working', result: null, kept: '', came: 'smc', got: new Set() };
  }

  // Files are worked on one at a time, in the order given, each under its own
  // heading, below the results before them.
  let queue = Promise.resolve();
  function take(givens, start) {
    if (givens.length === 0) {
      say(status, words('status.noFiles'));
      return;
    }
    const ring = keyboard;
    // A patch among them: the images' bytes are kept until it is applied.
    const patching = givens.some((given) => tovrastTool.isPatch(given.name || (given.file && given.file.name) || '', []));
    // Its worker started meanwhile, off the page's thread.
    if (patching) tovrastPatching.start().catch(() => {});
    const added = givens.map(() => {
      const entry = fresh();
      entry.patching = patching;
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
      const patches = [];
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
        // A zip's patches with it.
        const found = entries.filter((one) => one.patch && one.from === entry);
        if (entry.patch) {
          patches.push(entry, ...found);
          continue;
        }
        patches.push(...found);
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
        // A zip's rows with it.
        for (const row of entries.filter((one) => (one === entry || one.from === entry) && !one.patch)) {
          row.item.dataset.ms = (performance.now() - start).toFixed(1);
          row.item.dataset.state = 'shown';
        }
      }
      // Patches last, on the images given with them, else on those given before.
      const given = entries.filter((entry) => entry.image && added.includes(entry.from || entry));
      const images = (given.length ? given : entries.filter((entry) => entry.image)).map((entry) => entry.image);
      for (const entry of patches) {
        if (!entries.includes(entry)) continue;
        try {
          const heading = await patchRows(entry, images);
          // A patch given after its image: its row comes into view with the focus.
          if (!first && heading) {
            first = entry.item;
            if (!ring) heading.classList.add('no-ring');
            heading.focus({ preventScroll: true, focusVisible: ring });
            entry.item.scrollIntoView({ block: 'nearest' });
          }
        } catch (error) {
          entry.outcome = 'failed';
          entry.item.dataset.outcome = 'failed';
          entry.item.replaceChildren(element('p', 'what', words('row.broke', { error: error.message })));
        }
        entry.item.dataset.ms = (performance.now() - start).toFixed(1);
        entry.item.dataset.state = 'shown';
      }
      for (const entry of given) entry.image.fresh = null;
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
  // browser, with no question of many files; in parts where one would be
  // larger than a browser saves.
  // Each result is made again for it, which takes a moment: a second click meanwhile does nothing.
  let zipping = false;
  downloadAll.addEventListener('click', async () => {
    if (zipping) return;
    zipping = true;
    const waiting = pending();
    say(status, words('status.workingOn', { n: waiting.length }));
    // One name once, whatever its case or its letters' form: Windows and macOS take "A.smc" for "a.smc".
    const names = new Set();
    const planned = waiting.map((entry) => {
      let saveAs = rows.copyName(entry);
      for (let n = 2; names.has(tovrastNames.folded(saveAs)); n++) saveAs = rows.copyName(entry, n);
      names.add(tovrastNames.folded(saveAs));
      return [entry, saveAs];
    });
    const parts = tovrastZipParts(planned.map(([entry, saveAs]) => [saveAs, rows.size(entry)]));
    const taken = [];
    try {
      for (const [k, part] of parts.entries()) {
        // A part's results only are held at a time.
        const files = [];
        for (const [entry, saveAs] of part.map((i) => planned[i])) {
          try {
            files.push([entry, saveAs, await rows.chosen(entry)]);
          } catch (error) {
            // Left out, and its row says why.
            rows.failed(entry, error);
          }
        }
        if (!files.length) continue;
        const zipName = parts.length > 1 ? `expanded images (${planned.length}) (${k + 1} of ${parts.length}).zip` : `expanded images (${files.length}).zip`;
        rows.download(zipName, tovrastZip(files.map(([, saveAs, data]) => [saveAs, data])), 'application/zip');
        for (const [entry, saveAs] of files) taken.push([entry, saveAs, zipName]);
      }
    } finally {
      zipping = false;
    }
    if (!taken.length) {
      summarise();
      return;
    }
    const here = document.activeElement === downloadAll;
    for (const [entry, saveAs, zip] of taken) rows.kept(entry, 'downloaded', words('done.zipped', { zip, file: saveAs }));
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
