// The rows of results: each file's row drawn from what the page made of it
// (tovrastTool's judge), and the row's own actions, download and overwrite,
// in the form chosen. `changed` is called whenever a row's state changes, so
// that the page's summary follows.
import { tovrastHeader } from './header.js';
import { tovrastNames } from './names.js';
import { tovrastSums } from './sums.js';
import { tovrastTool } from './tool.js';
import { tovrastWords } from './words.js';

export const tovrastRows = (changed) => {
  'use strict';
  const { words, bytes, approx, say, label } = tovrastWords;
  const { remade, held } = tovrastTool;
  const { bare } = tovrastHeader;

  // Each outcome in a symbol and words, so that none is told by colour alone;
  // the summary counts them in this order.
  const Outcomes = {
    expanded: ['✓', 'outcome.expanded', 'summary.expanded'],
    patched: ['✓', 'outcome.patched', 'summary.patched'],
    warning: ['!', 'outcome.warning', 'summary.warning'],
    full: ['=', 'outcome.full', 'summary.full'],
    // A patch the page knows, given without a ROM to apply it to.
    patch: ['…', 'outcome.patch', 'summary.patch'],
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
    sfc: { label: 'form.sfc', ext: '.sfc', cut: tovrastHeader.Bytes },
  };
  // "hack v1.2 (expanded).sfc", or with `n` "(expanded 2)", for another of the
  // same name; a patched image is named after its patch (saveAs), "hack (2).smc".
  const copyName = (entry, n) => {
    const { ext } = Forms[entry.form];
    if (entry.saveAs) return tovrastNames.fit(entry.saveAs, `${n ? ` (${n})` : ''}${ext}`);
    return tovrastNames.saveAs(entry.name, ` (expanded${n ? ` ${n}` : ''})${ext}`);
  };
  // The result in a form: its size, and its bytes, made again where the row
  // holds only its file. An IPS patch applied to each form of the image gives
  // each form a result of its own (forms).
  const formSize = (entry, value) => (entry.forms ? entry.forms[value].length : entry.result.size - Forms[value].cut);
  const formBytes = async (entry, value) => (entry.forms ? entry.forms[value] : (await entry.result.bytes()).subarray(Forms[value].cut));
  const size = (entry) => formSize(entry, entry.form);
  const chosen = (entry) => formBytes(entry, entry.form);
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
      if (entry.sumAll) entry.sumAll();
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
        // The sums first, while the file is still as it was read.
        if (entry.sumAll) await entry.sumAll();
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
    let data;
    try {
      data = await chosen(entry);
    } catch (error) {
      failed(entry, error);
      return;
    }
    const saveAs = copyName(entry);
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
    // A patch changes more than the fill: no picture of it.
    if (entry.saveAs) return changed();
    const drawn = picture(entry.before, size(entry));
    if (entry.picture) entry.picture.replaceWith(drawn);
    entry.picture = drawn;
    changed();
  }

  // The image given, without its header, for the sums worked out later: read
  // from the file again, or (a file from a .zip) kept.
  function bytesOf({ file, data }, start) {
    if (file) return async () => new Uint8Array(await file.arrayBuffer()).subarray(start);
    const kept = data.subarray(start);
    return async () => kept;
  }

  // A sum in the details, with a button that copies it where the browser lets the page.
  function sumCell(value) {
    const cell = element('dd');
    if (typeof value === 'function') {
      say(cell, value);
      return cell;
    }
    cell.append(value);
    if (navigator.clipboard && navigator.clipboard.writeText) {
      // Its words drawn by the style, so that the cell's text is the sum alone.
      const copy = element('button', 'copy');
      copy.type = 'button';
      label(copy, 'data-text', words('action.copy'));
      label(copy, 'aria-label', words('action.copyLabel', { sum: value }));
      copy.addEventListener('click', () => navigator.clipboard.writeText(value).then(
        () => label(copy, 'data-text', words('action.copied')), () => {}));
      cell.append(copy);
    }
    return cell;
  }

  // The sums of the image given and of the result in both forms. CRC32 and
  // SHA-1 of the image are known already; the rest is worked out when the
  // details are first opened, or before the result is let go (saved over its
  // original), so that it stays for as long as the row.
  function sumsTable(entry, more, sums, image) {
    const table = element('dl', 'hashes');
    const add = (name, value) => {
      const cell = sumCell(value);
      table.append(element('dt', '', name), cell);
      return cell;
    };
    const given = entry.outcome === 'unknown' || entry.outcome === 'patch' ? 'hash.file' : bare(entry.came) ? 'hash.given' : 'hash.givenBare';
    add(words(given, { sum: 'CRC32' }), sums.crc32);
    const md5 = add(words(given, { sum: 'MD5' }), words('hash.working'));
    add(words(given, { sum: 'SHA-1' }), sums.sha1 || words('hash.insecure'));
    more.dataset.hashed = 'not yet';
    const sumAll = async () => {
      more.dataset.hashed = 'working';
      // Read at once, and awaited below: a file changed meanwhile is no uncaught error.
      const bytes = image();
      bytes.catch(() => {});
      let result = null;
      try {
        result = entry.result && await entry.result.bytes();
      } catch (error) {
        failed(entry, error);
      }
      if (result) {
        for (const [value, form] of Object.entries(Forms)) {
          const data = result.subarray(form.cut);
          const sum = await tovrastSums.all(data);
          add(words('hash.result', { ext: form.ext, sum: 'CRC32' }), sum.crc32);
          add(words('hash.result', { ext: form.ext, sum: 'MD5' }), tovrastSums.md5(data));
          add(words('hash.result', { ext: form.ext, sum: 'SHA-1' }), sum.sha1 || words('hash.unavailable'));
          table.dataset[value] = 'shown';
        }
      }
      try {
        md5.replaceWith(sumCell(tovrastSums.md5(await bytes)));
      } catch {
        // The file is gone or changed since: no MD5 of what was given.
        say(md5, words('hash.unavailable'));
      }
      more.dataset.hashed = 'shown';
    };
    // Once, whoever asks first: the details opened, or an overwrite about to
    // change the file the sums are read from.
    let hashing = null;
    entry.sumAll = () => hashing || (hashing = sumAll());
    more.addEventListener('toggle', () => {
      if (more.open) entry.sumAll();
    });
    return table;
  }

  // A hack's own words from its patch (an EBP's title, author and
  // description), as plain text: each cut to a few lines, its line breaks
  // and runs of spaces made one space.
  const cut = (text, most) => {
    const chars = Array.from(text.replace(/\s+/g, ' ').trim());
    return chars.length > most ? `${chars.slice(0, most - 1).join('').trimEnd()}…` : chars.join('');
  };
  function hack({ title, author, description }) {
    const node = element('div', 'hack');
    const line = element('p', 'title');
    if (cut(title, 1)) line.append(element('strong', '', cut(title, 100)));
    if (cut(author, 1)) line.append(element('span', 'author', words('patch.author', { author: cut(author, 60) })));
    if (line.children.length) node.append(line);
    if (cut(description, 1)) node.append(element('p', 'description', cut(description, 200)));
    return node.children.length ? node : null;
  }

  // The row of `entry`, drawn in its place in the list from the file given
  // (name, handle, file, data: its bytes, or null; shown: its name on the
  // row, where that is not name) and what the page made of
  // it (judged: tovrastTool's judge, or only { outcome, what } when the file
  // was never run). Gives the row's heading, which may take the focus.
  function draw(entry, { name, shown, handle, file, data }, judged) {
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
    heading.append(element('span', 'file', shown || name || words('row.unnamed')));
    const about = element('p', 'what');
    about.append(badge, element('span', 'kind', what));
    entry.size = element('span', 'size');
    if (data) {
      if (outcome !== 'expanded' && outcome !== 'warning' && outcome !== 'patched') say(entry.size, bytes(data.length));
      about.append(entry.size);
    }
    item.replaceChildren(heading, about);
    const own = judged.meta && hack(judged.meta);
    if (own) item.append(own);
    if (entry.next) item.append(element('p', 'next', entry.next));
    item.dataset.outcome = outcome;

    entry.actions = element('div', 'actions');
    entry.done = element('p', 'done');
    entry.done.tabIndex = -1;
    if (outcome === 'expanded' || outcome === 'warning' || outcome === 'patched') {
      // Held as its file where there is one, and made again when wanted.
      entry.result = outcome === 'patched' || !file ? held(run.after) : remade(file, name, entry.came, run.after.length);
      entry.form = entry.came;
      const select = element('select', 'form');
      label(select, 'aria-label', words('form.label', { name }));
      for (const [value, form] of Object.entries(Forms)) {
        const option = element('option', '', words(form.label, { size: bytes(formSize(entry, value)) }));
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
      more.append(element('p', 'caption', words(bare(entry.came) ? 'details.linesHeaded' : 'details.lines')));
      const lines = element('pre', 'lines');
      lines.append(element('samp', '', run.lines.join('\n')));
      more.append(lines);
    }
    if (entry.picture) more.append(entry.picture);
    if (judged.patched) {
      // A patched image's sums, for the hack's readme: hashed when first
      // opened, and not before: an undecided IPS's row names both forms'
      // CRC32 itself, and MD5 of two 4 MiB forms would hold the page.
      const table = element('dl', 'hashes');
      more.append(table);
      more.dataset.hashed = 'not yet';
      more.addEventListener('toggle', async () => {
        if (!more.open || more.dataset.hashed !== 'not yet') return;
        more.dataset.hashed = 'working';
        for (const [value, form] of Object.entries(Forms)) {
          const data = await formBytes(entry, value);
          const sum = await tovrastSums.all(data);
          for (const [name, text] of [['CRC32', sum.crc32], ['MD5', tovrastSums.md5(data)], ['SHA-1', sum.sha1 || words('hash.unavailable')]]) {
            table.append(element('dt', '', words('hash.result', { ext: form.ext, sum: name })), sumCell(text));
          }
          table.dataset[value] = 'shown';
        }
        more.dataset.hashed = 'shown';
      });
    }
    if (sums) {
      // The image's own CRC32 on the row, as readmes and lists of dumps give
      // it: beside the name, where a line has room.
      heading.append(element('span', 'crc', words('row.crc32', { sum: sums.crc32 })));
      more.append(sumsTable(entry, more, sums, bytesOf({ file, data }, judged.image)));
    }
    if (more.children.length > 1) item.append(more);
    return heading;
  }

  return { Outcomes, element, download, copyName, size, chosen, failed, canWrite, kept, keep, draw };
};
