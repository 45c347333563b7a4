// The page's words, looked up by key in the table of the language shown
// (TovrastStrings: one table a language, English first), and the switch
// between languages. Each node the page writes words into keeps how it wrote
// them, so that a switch of language rewrites every one of them at once,
// results included. A "text" is a function that gives the words in the
// language of the moment.
import { TovrastStrings } from './packed.js';

export const tovrastWords = (() => {
  'use strict';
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
  // A size in bytes, and roughly, in KiB or MiB.
  const bytes = (n) => words('size.bytes', { n });
  const approx = (n) => (n < 1048576 ? words('size.kib', { n: fixed(n / 1024, 1) }) : words('size.mib', { n: fixed(n / 1048576, 2) }));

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
  // The words of nodes no longer on the page (rows cleared) go with them.
  const forget = () => {
    for (const node of written.keys()) if (!node.isConnected) written.delete(node);
  };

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

  // Each language under its own name, in its own language, as buttons in `group`.
  function switcher(group) {
    label(group, 'aria-label', words('language.group'));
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
    group.append(...switches);
  }

  return { t, words, bytes, approx, say, label, rich, forget, preferred, use, switcher };
})();
