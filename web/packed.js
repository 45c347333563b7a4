// The build's parts stored deflated, in base64 (web/assemble.py's packed):
// tovrastUnpacked gives one's bytes, and TovrastStrings is the words made
// into a table a language. One push of all of it gives the inflater's whole
// output in one piece.
import { Inflate } from 'fflate';
import { TovrastWords } from 'tovrast:build';

export function tovrastUnpacked(text) {
  const data = atob(text);
  const bytes = new Uint8Array(data.length);
  for (let i = 0; i < data.length; i++) bytes[i] = data.charCodeAt(i);
  let out = null;
  new Inflate((all) => { out = all; }).push(bytes, true);
  return out;
}

export const TovrastStrings = (([keys, lists]) => Object.fromEntries(Object.entries(lists).map(([name, list]) =>
  [name, Object.fromEntries(keys.map((key, i) => [key, list[i]]).filter((pair) => pair[1] !== null))])))(
  JSON.parse(new TextDecoder().decode(tovrastUnpacked(TovrastWords))));
