'use strict';
// Files on which the kit knowingly differs from Chromium, by their path under the corpus (probes
// under probes/), each with the reason. check.js lists every other difference as unlisted.

// bmpsuite's b/ files are ones its author says a reader must refuse; Chromium shows some anyway.
const BMPSUITE_BAD = 'bmpsuite calls the file bad and asks readers to refuse it; the kit does, without harm, ' +
  'where Chromium guesses';
// The format leaves pixels that an RLE stream skips undefined.
const RLE_SKIPPED = 'pixels the RLE stream skips are left undefined by the format; the kit shows them ' +
  'transparent, as bmpsuite\'s reference rendering does (viewers differ: transparent, black or entry 0), and ' +
  'GIFScale writes them white; Chromium paints them opaque black';
// The gif-test-suite expects these to be refused; Chromium's <img> shows a transparent canvas, so
// nothing is shown either way.
const GIF_SUITE_REFUSES = 'the GIF test suite expects a refusal; Chromium gives no frame through ImageDecoder and ' +
  'an <img> of transparent pixels only, so both show nothing';

module.exports = {
  'bmpsuite/b/badpalettesize.bmp': `${BMPSUITE_BAD} (a colour count of 305,402,420)`,
  'bmpsuite/b/badplanes.bmp': `${BMPSUITE_BAD} (planes other than 1)`,
  'bmpsuite/b/badrle.bmp': `${BMPSUITE_BAD} (RLE codes that reach past the picture)`,
  'bmpsuite/b/rletopdown.bmp': `${BMPSUITE_BAD} (RLE cannot be top-down)`,
  'bmpsuite/b/shortfile.bmp': 'a file cut short is refused, as for every format: a picture whose rows are made up ' +
    'is not scaled and written as though whole (Chromium\'s <img> shows the rows that arrived)',
  'bmpsuite/q/pal4rlecut.bmp': RLE_SKIPPED,
  'bmpsuite/q/pal4rletrns.bmp': RLE_SKIPPED,
  'bmpsuite/q/pal8rletrns.bmp': RLE_SKIPPED,
  'gif-test-suite/invalid-code.gif': GIF_SUITE_REFUSES,
  'gif-test-suite/max-codes.gif': GIF_SUITE_REFUSES,
  'gif-test-suite/overflow-codes.gif': GIF_SUITE_REFUSES,
  'gif-test-suite/overflow-codes-max.gif': GIF_SUITE_REFUSES,
};
