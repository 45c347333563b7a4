// The images the tool knows, for the page's tests, its screenshots and the
// web benchmark, which make their own: each title, where an image holds it,
// and the lines the tool's report starts with for it.
'use strict';

// Where the title is in an image behind its header, and in one without.
const TITLE = 0x101c0;
const HEADERLESS_TITLE = TITLE - 512;

const EarthBound = { title: 'EARTH BOUND (J)', lines: ['EarthBound ROM loaded. Expanding.'] };
const Mother2 = { title: 'MOTHER-2       ', lines: ['Mother 2 ROM loaded. Expanding.'] };
const BadDump = {
  title: 'EARTH BOUND    ',
  lines: ['EarthBound ROM version 2 (bad dump) detected. Expanding anyway.', 'Fix the ROM with sordelle, found at the Ostrival site.'],
};

module.exports = { TITLE, HEADERLESS_TITLE, EarthBound, Mother2, BadDump };
