// The zip of "Download all", from [name, bytes] pairs (an array or a Map),
// each stored as it is: images gain little from compression, and a stored zip
// is made at once. Names in UTF-8, and flagged so; sizes far below the 4 GiB
// a plain zip can hold. The page's own: fflate's Zip and ZipPassThrough
// take 5,256 bytes minified, this 990. Needs tovrastSums before it.
const tovrastZip = (files, now = new Date()) => {
  const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  const date = (Math.max(0, now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  const parts = [];
  const directory = [];
  let offset = 0;
  for (const [name, data] of files) {
    const path = new TextEncoder().encode(name);
    const sum = tovrastSums.crc32(data);
    // What a file's header and its entry in the directory share, from "version needed" on.
    const fields = (view, at) => {
      for (const [size, value] of [[2, 20], [2, 0x0800], [2, 0], [2, time], [2, date], [4, sum], [4, data.length], [4, data.length], [2, path.length]]) {
        if (size === 2) view.setUint16(at, value, true);
        else view.setUint32(at, value, true);
        at += size;
      }
    };
    const header = new Uint8Array(30 + path.length);
    const local = new DataView(header.buffer);
    local.setUint32(0, 0x04034b50, true);
    fields(local, 4);
    header.set(path, 30);
    const entry = new Uint8Array(46 + path.length);
    const central = new DataView(entry.buffer);
    central.setUint32(0, 0x02014b50, true);
    // Made on Unix, as a plain file readable by all: Info-ZIP's unzip reads
    // the names of an MS-DOS zip as code page 437, UTF-8 flag or not.
    central.setUint16(4, 0x0314, true);
    fields(central, 6);
    central.setUint32(38, 0o100644 * 0x10000, true);
    central.setUint32(42, offset, true);
    entry.set(path, 46);
    parts.push(header, data);
    directory.push(entry);
    offset += header.length + data.length;
  }
  // The count is of the entries written: a Map has no length.
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, directory.length, true);
  end.setUint16(10, directory.length, true);
  end.setUint32(12, directory.reduce((n, entry) => n + entry.length, 0), true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...directory, end]);
};
