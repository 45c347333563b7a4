// The page's flow: files given (chosen, dropped or opened with the installed
// app) are read and worked on one at a time, each in a row of its own, and
// the summary and the buttons for all of them follow. Started by page.js,
// after Make a patch's panel.
import { TovrastDumps } from 'tovrast:build';
import { tovrastHeader } from './header.js';
import { tovrastNames } from './names.js';
import { tovrastPatching } from './patching.js';
import { tovrastPlan } from './plan.js';
import { tovrastRows } from './rows.js';
import { tovrastSums } from './sums.js';
import { tovrastTool } from './tool.js';
import { tovrastWords } from './words.js';
import { tovrastIsZip, tovrastZip, tovrastZipParts, tovrastZipped } from './zip.js';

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
  // The ROM a patch went on, unpatched, is a second choice: not among them.
  const pending = () => entries.filter((entry) => entry.result && !entry.kept && !entry.under);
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

  // One result, filled in where its place in the list was kept; `read` its
  // file's bytes, where they were read ahead; `early` those of a patch given
  // with it alone.
  async function show(given, entry, readmes, read, early) {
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
          data = new Uint8Array(await (file === given.file && read || file.arrayBuffer()));
        }
      } catch (error) {
        what = words('what.unreadable', { error: error.name });
      }
    }
    if (data && tovrastIsZip(name, data)) return opened(entry, { name, handle, file, data }, readmes);
    // A patch waits for the images given with it.
    if (data && (tovrastTool.isPatch(name, data) || tovrastPlan.isPatch(name, data))) {
      entry.patch = { name, data };
      entry.readmes = readmes;
      return null;
    }
    // A readme beside a hack: the checksums and sizes it names are evidence for its patch.
    if (data && tovrastPlan.kind(name, data.length, data) === 'readme') {
      readmes.push(text(data));
      return rows.draw(entry, { name, handle, file, data }, { outcome: 'unknown', what: words('what.readme') });
    }
    const patch = early && await early.then((buffer) => new Uint8Array(buffer), () => null);
    const grown = patch && ((after, came) => ahead(entry, patch, tovrastPatching.forms(after, data.length, came)));
    const judged = data || folder ? await tovrastTool.judge(name, data, folder, grown) : { outcome: 'failed', what };
    const draw = () => rows.draw(entry, { name, handle, file, data }, judged);
    if (entry.held) {
      // Drawn with the patched rows that go above it, in one frame, so that
      // it does not show alone and then jump down when they come.
      entry.file = file;
      patchable(entry, name, data, judged);
      held.push(() => {
        try {
          entry.heading = draw();
        } catch (error) {
          broke(entry, error);
        }
      });
      return null;
    }
    const heading = draw();
    patchable(entry, name, data, judged);
    return heading;
  }
  // A row whose file could not be shown, and why.
  function broke(entry, error) {
    entry.outcome = 'failed';
    entry.item.dataset.outcome = 'failed';
    entry.item.replaceChildren(element('p', 'what', words('row.broke', { error: error.message })));
  }
  // A UPS or BPS given with a ROM alone goes, as the plan will put it, on
  // the one form of the size it names: applied at once, off the page's
  // thread, while the page works out the ROM's sums. The call the plan
  // makes on those bytes takes its answer (applied). Gives when the sums
  // may start: once the worker has the call, not before, as the CRC32 holds
  // the page's thread.
  function ahead(entry, patch, forms) {
    const named = tovrastPlan.named(patch);
    const sized = named ? forms.filter((form) => form.size === named.sourceSize) : [];
    if (sized.length !== 1) return null;
    const source = sized[0].bytes();
    const header = sized[0].header === 'none' ? HeaderBytes : 0;
    let sent;
    const handed = new Promise((resolve) => {
      sent = resolve;
    });
    const done = tovrastPatching.apply(source, patch, header, sent);
    entry.ahead = { source, patch: patch.buffer, header, done };
    // Its failure is the call's, if the plan makes it.
    return Promise.race([handed, done.catch(() => {})]);
  }
  const same = (a, b) => a.buffer === b.buffer && a.byteOffset === b.byteOffset && a.length === b.length;
  const applied = (image, source, patch, header) => {
    const made = image.entry.ahead;
    image.entry.ahead = null;
    return made && same(made.source, source) && made.patch === patch.buffer && made.header === header ? made.done
      : tovrastPatching.apply(source, patch, header);
  };
  // Rows drawn once the patches given with them are applied, or refused.
  const held = [];
  const drawHeld = () => {
    for (const draw of held.splice(0)) draw();
  };

  // A readme's words, in whatever encoding: the sums and sizes in it are ASCII.
  const text = (data) => new TextDecoder().decode(data);

  // An image a patch can be applied to, in each of its forms; a file the tool
  // does not know, of a ROM's size, for a UPS or BPS that names it exactly.
  function patchable(entry, name, data, judged) {
    if (judged.outcome === 'unknown' && data && RomSized(data.length) && !tovrastPlan.isPatch(name, data)) {
      entry.image = { after: tovrastTool.held(data), fresh: null, before: data.length, came: 'smc', rom: 'unknown',
        named: name, short: name, stem: name.replace(/\.[^.]*$/, '') || name };
      return;
    }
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
        rom: kind.bad && !dump ? 'bad' : 'good',
      };
    }
  }

  // The image's form in a modder's words: "expanded, without its header".
  const Headers = { given: 'patch.given', zeros: 'patch.zeros', none: 'patch.none' };
  const formWords = (expanded, header) => words('patch.form', { expanded: words(expanded ? 'patch.expanded' : 'patch.notExpanded'), header: words(Headers[header]) });
  // The applier's refusals, in the page's words; its own, which say which damage, in the details.
  const Why = { notPatch: 'why.notPatch', tooLarge: 'why.tooLarge', memory: 'why.tooLarge', targetSum: 'why.targetSum' };
  const { Bytes: HeaderBytes, bare, headed } = tovrastHeader;

  // The patches given, on the images given with them (else those given
  // before), as tovrastPlan decides: each chain's result in a row of its own,
  // above the image it was made from, which stays below it as a second
  // choice. A refusal leaves the patch's row with nothing to download.
  // Patches with no image wait for one. Gives the first patched row's heading.
  // A patch's own row, refused: nothing to download.
  const refuse = (entry, what, detail) => {
    drawHeld();
    return rows.draw(entry, { name: entry.patch.shown || entry.patch.name, data: null }, { outcome: 'failed', what, detail });
  };
  const refusal = (entry, done) => (done.error === 'otherFormat' ? refuse(entry, words('patch.other', { format: done.format }), null)
    : refuse(entry, words('patch.failed', { patch: entry.patch.name, why: words(Why[done.error] || 'why.damaged') }),
      words('patch.reason', { reason: done.reason })));

  async function patchAll(patchEntries, imageEntries, readmes) {
    const images = [];
    for (const entry of imageEntries) {
      try {
        const after = await (entry.image.fresh || entry.image.after).bytes();
        images.push({ id: images.length, entry, after, known: entry.image.rom !== 'unknown', good: entry.image.rom === 'good',
          forms: tovrastPatching.forms(after, entry.image.before, entry.image.came) });
      } catch {
        // Its own row says so when its result is next wanted.
      }
    }
    // A format the page does not apply is named on its row, and goes on no ROM.
    const applicable = [];
    for (const entry of patchEntries) {
      if (!tovrastPlan.format(entry.patch.data)) {
        const info = await tovrastPatching.apply(null, entry.patch.data);
        if (info.error === 'otherFormat') {
          refusal(entry, info);
          continue;
        }
      }
      applicable.push(entry);
    }
    const patches = applicable.map((entry, id) => ({ id, entry, name: entry.patch.name, data: entry.patch.data }));
    const { steps, waiting: left } = await tovrastPlan.plan({ images, patches, readmes });
    for (const id of left) {
      const { entry, data } = patches[id];
      // An EBP's title and author on it while it waits.
      const { meta } = await tovrastPatching.apply(null, data);
      drawHeld();
      rows.draw(entry, { name: entry.patch.shown || entry.patch.name, data: null }, { outcome: 'patch', what: words('patch.waits'), meta });
      waiting.push(entry);
    }
    const found = tovrastPlan.gathered(readmes);
    // Each step's result: its bytes with a header in front (headed), the form
    // offered first (came), the size of the image it went on, the patches so far.
    const made = [];
    const used = new Set(steps.filter((step) => step.on.step !== undefined).map((step) => step.on.step));
    let top = null;
    for (const [k, step] of steps.entries()) {
      const patch = patches[step.patch];
      const { entry, data } = patch;
      const before = step.on.step !== undefined ? made[step.on.step] : null;
      if (step.on.step !== undefined && !before) {
        refuse(entry, words('patch.failed', { patch: patch.name, why: words('why.before') }), null);
        continue;
      }
      const image = before ? before.image : images[step.on.image];
      let results = [];
      const format = tovrastPlan.format(data);
      if (format === 'UPS' || format === 'BPS') {
        let form = step.form;
        let header = form && form.header === 'none' ? HeaderBytes : 0;
        let source = form && form.bytes();
        if (before) {
          // The result before, in the form it was made in.
          header = before.came === 'sfc' ? HeaderBytes : 0;
          source = before.headed.subarray(header);
          form = { expanded: before.form.expanded, header: before.came === 'sfc' ? 'none' : before.form.header, size: source.length };
        }
        if (!source) {
          await wrongBase(entry, patch, image);
          continue;
        }
        const done = await applied(image, source, data, header);
        // The base the plan left the applier to check: where it would have gone, had the plan summed it.
        if (done.error === 'wrongSource' && step.unchecked) {
          await wrongBase(entry, patch, images.find((one) => one.good) || images[0]);
          continue;
        }
        if (done.error) {
          refusal(entry, done);
          continue;
        }
        results = [{ headed: done.result, came: header ? 'sfc' : 'smc', form, by: before ? before.by : image.known ? 'exact' : 'retitled',
          meta: done.meta || (before && before.meta) }];
      } else {
        // An IPS: on the form the evidence found; undecided, on both header forms of the largest.
        let forms = image.forms;
        if (before) {
          const headed = before.headed;
          forms = [{ expanded: before.form.expanded, header: 'zeros', size: headed.length, bytes: () => headed },
            { expanded: before.form.expanded, header: 'none', size: headed.length - HeaderBytes, bytes: () => headed.subarray(HeaderBytes) }];
        }
        const decided = step.form || await tovrastPlan.ipsForm(data, forms, found);
        // Records that cannot be read: the applier's refusal says why.
        if (!decided.pick && !decided.candidates.length) {
          refusal(entry, await tovrastPatching.apply(forms[0].bytes(), data));
          continue;
        }
        const own = forms.some((f) => f.header === 'given') ? 'given' : 'zeros';
        const expanded = forms.some((f) => f.expanded);
        // Undecided: the form the image came in first.
        const picks = decided.pick ? [decided.pick] : decided.candidates.filter((c) => c.expanded === expanded)
          .sort((a, b) => (a.frame === 'bare') - (b.frame === 'bare')) [bare(image.entry.image.came) ? 'reverse' : 'slice']();
        for (const pick of picks) {
          const bare = pick.frame === 'bare';
          const form = forms.find((f) => f.expanded === pick.expanded && f.header === (bare ? 'none' : own));
          const done = await tovrastPatching.apply(form.bytes(), data, bare ? HeaderBytes : 0);
          if (done.error) {
            results = null;
            refusal(entry, done);
            break;
          }
          // The other header form is this result with its header put back or cut off, not the patch again.
          if (bare) done.result.set(forms.find((f) => f.expanded === pick.expanded && f.header === own).bytes().subarray(0, HeaderBytes));
          const crc = tovrastSums.hex(tovrastSums.crc32(done.result.subarray(bare ? HeaderBytes : 0)));
          results.push({ headed: done.result, came: image.entry.image.came, form, by: decided.pick ? decided.by : 'undecided', crc, pick,
            meta: done.meta || (before && before.meta) });
        }
        if (!results) continue;
      }
      const chain = before ? [...before.chain, patch] : [patch];
      made[k] = { ...results[0], image, chain, which: before ? before.which : step.which };
      // A result the next patch goes on has no row of its own; the chain's last one has.
      if (used.has(k)) continue;
      for (const [n, result] of results.entries()) {
        const other = results[1 - n];
        const heading = patchedRow(chain, { ...made[k], ...result }, other, n);
        top = top || heading;
      }
    }
    return top;
  }

  // Patches given first, until their ROM comes.
  let waiting = [];

  // The row of a chain's result, put above the image it came from, in the
  // first patch's own row. `other` is the other candidate of an undecided IPS.
  function patchedRow(chain, result, other, n) {
    const { image, headed, came, form, by, which, meta } = result;
    drawHeld();
    const first = chain[0].entry;
    for (const { entry } of chain.slice(1)) {
      entry.item.remove();
      if (entries.includes(entry)) entries.splice(entries.indexOf(entry), 1);
    }
    let target = first;
    if (n > 0) {
      target = fresh();
      entries.splice(entries.indexOf(first) + 1, 0, target);
    }
    const base = image.entry;
    // Above its image, which becomes the second choice under it.
    if (entries.includes(base) && entries.includes(target)) {
      entries.splice(entries.indexOf(target), 1);
      entries.splice(entries.indexOf(base), 0, target);
      base.item.before(target.item);
      if (!base.under) {
        base.under = true;
        base.item.classList.add('under');
        // A file the tool does not know was not expanded.
        if (base.image.rom !== 'unknown') base.item.prepend(element('p', 'base', words('row.base')));
      }
    }
    const last = chain[chain.length - 1];
    const names = chain.map((p) => p.name);
    const patch = () => names.join(t('patch.then'));
    const stem = (name) => name.replace(/\.[^.]*$/, '') || name;
    // Named after the hack: its .zip, where it came in one.
    const { zip } = last.entry.patch;
    let saveAs = zip ? stem(zip) : stem(last.name);
    // The .zip's name alone where its patches all went into this row.
    if (zip && chain.filter((p) => p.entry.patch.zip === zip).length < last.entry.patch.count) saveAs = `${saveAs} (${stem(last.name)})`;
    if (other) saveAs = `${saveAs} (${n === 0 ? 'as given' : 'other header'})`;
    saveAs = unique(saveAs, target);
    const headerWord = form.header === 'none' ? 'none' : form.header;
    const formText = formWords(form.expanded, headerWord);
    const named = image.entry.image.named;
    let what;
    if (by === 'undecided') {
      what = words('patch.undecided', { image: named, patch, form: formText, crc32: result.crc, other: other ? other.crc : result.crc });
    } else if (by === 'retitled') {
      what = words('patch.retitled', { patch, form: formText });
    } else {
      const key = { exact: 'patch.done', readme: 'patch.readme', records: 'patch.records' }[by] || 'patch.done';
      what = words(key, { image: named, form: formText, patch });
    }
    if (which === 'last') what = words('patch.last', { what, name: image.entry.name });
    target.forms = { smc: headed, sfc: headed.subarray(HeaderBytes) };
    target.saveAs = saveAs;
    target.based = base;
    const before = form.size;
    const heading = rows.draw(target, { name: `${saveAs}${bare(came) ? '.sfc' : '.smc'}`, data: { length: before } },
      { outcome: 'patched', what, detail: null, came, run: { after: headed, lines: [] }, patched: true, meta });
    return heading;
  }

  // A name no other row carries, a ROM's included: "hack (2)" after "hack".
  function unique(saveAs, target) {
    // A patch's own row is named after the patch file, not a ROM.
    const rowsNow = entries.filter((e) => e !== target && (e.saveAs || !e.patch));
    const taken = new Set(rowsNow.map((e) => tovrastNames.folded(e.saveAs || (e.name || '').replace(/\.[^.]*$/, ''))));
    let name = saveAs;
    for (let n = 2; taken.has(tovrastNames.folded(name)); n++) name = `${saveAs} (${n})`;
    return name;
  }

  // A UPS or BPS whose base none of the images given is, in any form: what it names.
  async function wrongBase(entry, patch, image) {
    const info = await tovrastPatching.apply(null, patch.data);
    if (info.error) {
      refusal(entry, info);
      return;
    }
    const dump = tovrastPatching.known(info, TovrastDumps);
    const parts = { size: words('size.bytes', { n: info.sourceSize }), crc32: tovrastSums.hex(info.sourceCrc), image: image.entry.image.short };
    const { reason } = await tovrastPatching.apply(image.after, patch.data);
    refuse(entry, dump ? words('patch.wrongKnown', { ...parts, dump: dump.dump.says, form: formWords(dump.expanded, dump.header) }) : words('patch.wrong', parts),
      words('patch.reason', { reason }));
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
  const PatchName = /\.(ips|ups|bps|ebp)$/i;
  // Files beside a hack that no ROM is: readmes, pages and pictures.
  const Readme = /\.(txt|md|nfo|diz|pdf|html?|png|jpe?g|gif)$/i;
  // The tool knows an image by its title, past the first 64 KiB.
  const RomSized = (size) => size > 0x10000;
  // Why a whole .zip is refused, and why one file in it is not unpacked.
  const ZipWhy = { notZip: 'zip.notZip', form: 'zip.form', overlap: 'zip.overlap' };
  const Trouble = { damaged: 'what.zipDamaged', encrypted: 'what.zipEncrypted', method: 'what.zipMethod', budget: 'what.zipBudget' };
  async function opened(entry, given, readmes) {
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
      // The hack's readme, read for evidence: no row of its own.
      if (!one.trouble && tovrastPlan.kind(one.path, one.size, []) === 'readme') {
        try {
          readmes.push(text(await zip.unpack(one)));
        } catch {
          // Unreadable: no evidence from it.
        }
        continue;
      }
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
        patches.push({ name: one.name, data, zip: given.name, shown: `${given.name} › ${one.path}` });
        continue;
      }
      const judged = await tovrastTool.judge(one.name, data, false);
      if (judged.outcome === 'unknown' && !named) continue;
      draw(one, data, judged);
    }
    // Each patch in a row of its own, after the images, applied with the patches given.
    patches.forEach((patch, k) => {
      if (heading || k) row = after(row);
      patch.count = patches.length;
      row.patch = patch;
      row.readmes = readmes;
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
  // A frame drawn; a tab out of sight draws none, and goes on all the same.
  const frame = () => new Promise((resolve) => {
    requestAnimationFrame(() => resolve());
    setTimeout(resolve, 250);
  });
  // A small file's bytes (a patch's or a readme's), read while the one before
  // it is worked on; not a ROM's, which would hold another 4 MiB at once.
  const AheadBytes = 1 << 20;
  const readAhead = ({ file, entry: dropped }) => {
    if (!file || file.size > AheadBytes || (dropped && dropped.isDirectory)) return null;
    const read = file.arrayBuffer();
    // Its failure is the file's own, said on its row when it is shown.
    read.catch(() => {});
    return read;
  };
  const named = (given) => given.name || (given.file && given.file.name) || '';
  function take(givens, start) {
    if (givens.length === 0) {
      say(status, words('status.noFiles'));
      return;
    }
    const ring = keyboard;
    // A patch among them: the images' bytes are kept until it is applied.
    const patching = waiting.length > 0 || givens.some((given) => tovrastTool.isPatch(named(given), []));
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
      const readmes = [];
      // The first result of these takes focus, and so comes into view with its action.
      const focus = (heading) => {
        first = heading.closest('li');
        if (!ring) heading.classList.add('no-ring');
        heading.focus({ preventScroll: true, focusVisible: ring });
        first.scrollIntoView({ block: 'nearest' });
      };
      // Rows drawn and not yet marked, which the next frame shows: marked then,
      // with the time since the files were given.
      let drawn = [];
      const shown = async () => {
        const marked = drawn;
        drawn = [];
        await frame();
        for (const row of marked) {
          row.item.dataset.ms = (performance.now() - start).toFixed(1);
          row.item.dataset.state = 'shown';
        }
      };
      let read = null;
      for (let i = 0; i < givens.length; i++) {
        const entry = added[i];
        const bytes = read;
        read = null;
        if (!entries.includes(entry)) continue;
        if (i + 1 < givens.length) read = readAhead(givens[i + 1]);
        // The last file before patches, or .zips that may hold them.
        const rest = givens.slice(i + 1);
        entry.held = (patching || rest.length > 0) && rest.every((given) => /\.zip$/i.test(named(given)) || tovrastTool.isPatch(named(given), []));
        let heading = null;
        try {
          // A ROM and one patch: the patch's bytes, to go on the ROM once it is grown.
          const early = i === 0 && givens.length === 2 && entry.held && !waiting.length && tovrastTool.isPatch(named(givens[1]), []) ? read : null;
          heading = await show(givens[i], entry, readmes, bytes, early);
        } catch (error) {
          // Whatever went wrong, the next files still get their turn.
          broke(entry, error);
        }
        // A zip's patches with it.
        const found = entries.filter((one) => one.patch && one.from === entry);
        if (entry.patch) {
          patches.push(entry, ...found);
          continue;
        }
        patches.push(...found);
        if (i === 0 && heading) focus(heading);
        // A zip's rows with it.
        drawn.push(...entries.filter((one) => (one === entry || one.from === entry) && !one.patch));
        if (!entry.held) await shown();
      }
      // Patches last, on the images given with them, else on those given before; with them, those given before their ROM.
      const given = entries.filter((entry) => entry.image && added.includes(entry.from || entry));
      const images = given.length ? given : entries.filter((entry) => entry.image);
      const all = [...waiting, ...patches].filter((entry) => entries.includes(entry));
      waiting = [];
      if (all.length) {
        const texts = [...new Set([readmes, ...all.map((entry) => entry.readmes || [])])].flat();
        try {
          const heading = await patchAll(all, images, texts);
          // The patched ROM is what the player came for: its row takes the focus, and comes into view.
          if (heading) focus(heading);
        } catch (error) {
          drawHeld();
          for (const entry of all) broke(entry, error);
        }
        drawn.push(...entries.filter((one) => all.includes(one) || (one.saveAs && !one.item.dataset.ms)));
      }
      // A row held for patches that did not come, or went on no ROM; the first takes the focus where no patched row did.
      drawHeld();
      const lead = added[0];
      if (lead.held && lead.heading && !first) focus(lead.heading);
      for (const entry of added) {
        delete entry.held;
        delete entry.heading;
        delete entry.ahead;
      }
      if (drawn.length) await shown();
      for (const entry of given) entry.image.fresh = null;
      busy--;
      summarise();
      if (!busy) tovrastTool.prepare();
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
    waiting = [];
    results.replaceChildren();
    // The rows' words go with the rows.
    tovrastWords.forget();
    summarise();
    choose.focus();
  });

  // The patcher started while files are chosen or dragged in, in case a patch is among them.
  const standby = () => tovrastPatching.standby().catch(() => {});

  choose.addEventListener('click', async () => {
    standby();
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
    if (event.dataTransfer && event.dataTransfer.types.includes('Files')) standby();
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
