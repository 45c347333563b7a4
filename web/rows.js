// The rows of results: each file's row drawn from what the page made of it
// (tovrastTool's judge), and the row's own actions, download and overwrite,
// in the form chosen. `changed` is called whenever a row's state changes, so
// that the page's summary follows.
const tovrastRows = (changed) => {
  'use strict';
  const { words, bytes, approx, say, label } = tovrastWords;
  const { HeaderBytes, remade } = tovrastTool;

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
  // the file in whole on close. `asking` is called while the browser asks;
  // `make` gives the result, once the file is known to be as it was read.
  async function saveInPlace(handle, file, make, asking) {
    let permission = handle.queryPermission ? await handle.queryPermission({ mode: 'readwrite' }) : 'prompt';
    if (permission !== 'granted') {
      asking();
      permission = await handle.requestPermission({ mode: 'readwrite' });
    }
    if (permission !== 'granted') return 'refused';
    const now = await handle.getFile();
    if (now.size !== file.size || now.lastModified !== file.lastModified) return 'changed';
    const after = await make();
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
    smc: { label: 'form.smc', ext: '.smc', cut: 0 },
    sfc: { label: 'form.sfc', ext: '.sfc', cut: HeaderBytes },
  };
  // "hack v1.2 (expanded).sfc", or with `n` "(expanded 2)", for another of the same name.
  const copyName = (entry, n) => tovrastNames.saveAs(entry.name, ` (expanded${n ? ` ${n}` : ''})${Forms[entry.form].ext}`);
  // The result in the form chosen: its size, and its bytes, made again.
  const size = (entry) => entry.result.size - Forms[entry.form].cut;
  const chosen = async (entry) => (await entry.result.bytes()).subarray(Forms[entry.form].cut);
  // In place only in the form the file came in, which is then only longer.
  const canWrite = (entry) => Boolean(entry.handle && entry.handle.createWritable) && entry.form === entry.came;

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
    changed();
  }

  // The result could not be made again (its file changed or went since).
  const failed = (entry, error) => say(entry.done, words('done.reread', { name: entry.name, error: error.message }));

  async function keep(entry, how) {
    if (!entry.result || entry.kept === 'in place') return;
    const { name, handle, file } = entry;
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
        let data;
        const outcome = await saveInPlace(handle, file, async () => { data = await chosen(entry); return data; },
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
    let data;
    try {
      data = await chosen(entry);
    } catch (error) {
      failed(entry, error);
      return;
    }
    download(saveAs, data);
    kept(entry, 'downloaded', words('done.downloaded', { file: saveAs, size: bytes(data.length) }));
  }

  // The form chosen, in the row's size and buttons.
  function showForm(entry) {
    say(entry.size, words('size.change', { before: bytes(entry.before), after: bytes(size(entry)) }));
    const again = entry.got.has(entry.form);
    say(entry.primary, words(again ? 'action.downloadAgain' : 'action.download'));
    label(entry.primary, 'aria-label', words(again ? 'action.downloadAgainLabel' : 'action.downloadLabel', { file: copyName(entry) }));
    entry.overwrite.hidden = !canWrite(entry);
    const drawn = picture(entry.before, size(entry));
    if (entry.picture) entry.picture.replaceWith(drawn);
    entry.picture = drawn;
    changed();
  }

  // The row of `entry`, drawn in its place in the list from the file given
  // (name, handle, file, data: its bytes, or null) and what the page made of
  // it (judged: tovrastTool's judge, or only { outcome, what } when the file
  // was never run). Gives the row's heading, which may take the focus.
  function draw(entry, { name, handle, file, data }, judged) {
    const { item } = entry;
    const { outcome, what, detail, run, sums } = judged;
    if (judged.came) entry.came = judged.came;
    if (judged.next) entry.next = judged.next;
    if (judged.hashMs !== undefined && judged.hashMs !== null) item.dataset.hashMs = judged.hashMs;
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
      entry.result = remade(file, name, entry.came, run.after.length);
      entry.form = entry.came;
      const select = element('select', 'form');
      label(select, 'aria-label', words('form.label', { name }));
      for (const [value, form] of Object.entries(Forms)) {
        const option = element('option', '', words(form.label, { size: bytes(run.after.length - form.cut) }));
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
          let result;
          try {
            result = await entry.result.bytes();
          } catch (error) {
            failed(entry, error);
            more.dataset.hashed = 'not yet';
            return;
          }
          for (const [value, form] of Object.entries(Forms)) {
            const sum = await tovrastSums.all(result.subarray(form.cut));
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

  return { Outcomes, element, download, copyName, chosen, failed, canWrite, kept, keep, draw };
};
