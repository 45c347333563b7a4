// The header an image may come without, as every part of the page takes it.
// An image that came with its header ("smc") is given to the tool as it is;
// one that came without ("sfc") behind a header of zeros, which is also its
// headed form in the results. The header's size alone tells emulators and
// tools that it is there, so zeros will do. Which way a file came the tool
// says (tovrastTool's judge): one it knows only behind zeros came without.
export const tovrastHeader = (() => {
  'use strict';
  const Bytes = 512;
  const bare = (came) => came === 'sfc';
  // What the page puts in front of an image that came as `came`.
  const added = (came) => (bare(came) ? Bytes : 0);
  // The headed form of `data`, an image that came as `came`.
  function headed(data, came) {
    if (!bare(came)) return data;
    const out = new Uint8Array(Bytes + data.length);
    out.set(data, Bytes);
    return out;
  }
  return { Bytes, bare, added, headed };
})();
