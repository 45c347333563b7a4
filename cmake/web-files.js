// The tool's files in the page, in place of Emscripten's file system, of
// which the tool used one file in one folder: the page puts that file (or a
// folder) in /run, the tool's working folder, and the tool reaches it and its
// standard streams through the calls below alone. Each gives the tool's C code
// the answers that file system gave, errors included. The file's bytes stay
// in the page's own array, outside the module's memory, and are the page's
// again after the run; the page gives it all the room the tool may grow it
// to, and a file that would outgrow it is an error of the page's.
mergeInto(LibraryManager.library, {
  $FS__postset: () => {
    addAtExit('FS.flush();');
    return 'FS.start();';
  },
  $FS: {
    // A call that fails: its errno goes back to the C code. The page's tests
    // fail the tool's writes by throwing one from FS.write.
    ErrnoError: class {
      constructor(errno) {
        this.errno = errno;
      }
    },
    // By path: each with its number, its bytes (null for a folder) and size,
    // and the time of its last change; the terminals with their line so far.
    nodes: {},
    streams: [],
    count: 0,
    full: (path) => (path[0] === '/' ? path : `/run/${path}`),
    // The page's file, `bytes` its room and `size` how much of it is the
    // file; `bytes` null for a folder. The node is the page's to read after.
    put: function (path, bytes, size) {
      const node = { id: ++FS.count, bytes, size: bytes ? size : 4096, time: Date.now() };
      FS.nodes[FS.full(path)] = node;
      return node;
    },
    start: function () {
      ['/dev/stdin', '/dev/stdout', '/dev/stderr'].forEach((path, fd) => {
        FS.nodes[path] = { id: ++FS.count, line: [], say: fd === 2 ? err : out };
        FS.open(path, fd ? {{{ cDefine('O_WRONLY') }}} : {{{ cDefine('O_RDONLY') }}});
      });
    },
    // A line left unfinished at the exit goes out as it is.
    flush: function () {
      for (const fd of [1, 2]) {
        const node = FS.streams[fd] && FS.streams[fd].node;
        if (node && node.line.length) FS.write(FS.streams[fd], new Uint8Array([10]), 0, 1);
      }
    },
    node: function (path) {
      const node = FS.nodes[FS.full(path)];
      if (!node) throw new FS.ErrnoError({{{ cDefine('ENOENT') }}});
      return node;
    },
    // The lowest free descriptor, as the system gives it.
    open: function (path, flags, node = FS.node(path)) {
      if (node.bytes === null && (flags & {{{ cDefine('O_ACCMODE') }}}) !== {{{ cDefine('O_RDONLY') }}}) throw new FS.ErrnoError({{{ cDefine('EISDIR') }}});
      let fd = 0;
      while (FS.streams[fd]) fd++;
      FS.streams[fd] = { fd, path: FS.full(path), node, flags, position: 0 };
      return fd;
    },
    stream: function (fd) {
      const stream = FS.streams[fd];
      if (!stream) throw new FS.ErrnoError({{{ cDefine('EBADF') }}});
      return stream;
    },
    can: function (stream, access) {
      if ((stream.flags & {{{ cDefine('O_ACCMODE') }}}) === access) throw new FS.ErrnoError({{{ cDefine('EBADF') }}});
      if (stream.node.bytes === null) throw new FS.ErrnoError({{{ cDefine('EISDIR') }}});
    },
    room: function (node, size) {
      if (size > node.bytes.length) throw new Error('the image outgrew its room');
    },
    // `length` bytes of `heap` from `at`, at `position` or where the stream is.
    read: function (stream, heap, at, length, position) {
      FS.can(stream, {{{ cDefine('O_WRONLY') }}});
      const node = stream.node;
      const from = position === undefined ? stream.position : position;
      if (node.line) return 0;
      const got = Math.max(0, Math.min(length, node.size - from));
      heap.set(node.bytes.subarray(from, from + got), at);
      if (position === undefined) stream.position += got;
      return got;
    },
    write: function (stream, heap, at, length, position) {
      FS.can(stream, {{{ cDefine('O_RDONLY') }}});
      const node = stream.node;
      if (node.line) {
        // A terminal's lines go out whole, without their NULs.
        for (const byte of heap.subarray(at, at + length)) {
          if (byte === 10) {
            node.say(UTF8ArrayToString(node.line, 0));
            node.line = [];
          } else if (byte) {
            node.line.push(byte);
          }
        }
        return length;
      }
      const from = position === undefined ? stream.position : position;
      FS.room(node, from + length);
      node.bytes.set(heap.subarray(at, at + length), from);
      node.size = Math.max(node.size, from + length);
      node.time = Date.now();
      if (position === undefined) stream.position += length;
      return length;
    },
    stat: function (node, buf) {
      // A terminal is a device, numbered by itself; the rest share volume 1.
      const mode = node.line ? {{{ cDefine('S_IFCHR') }}} | 0o666 : node.bytes ? {{{ cDefine('S_IFREG') }}} | 0o666 : {{{ cDefine('S_IFDIR') }}} | 0o777;
      const size = node.line ? 0 : node.size;
      const seconds = (node.time / 1000) | 0;
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_dev, 'node.line ? node.id : 1', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.__st_dev_padding, '0', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.__st_ino_truncated, 'node.id', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_mode, 'mode', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_nlink, '1', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_uid, '0', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_gid, '0', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_rdev, '0', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.__st_rdev_padding, '0', 'i32') }}};
      FS.wide(buf + {{{ C_STRUCTS.stat.st_size }}}, size);
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_blksize, '4096', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_blocks, 'Math.ceil(size / 4096)', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_atim.tv_sec, 'seconds', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_atim.tv_nsec, '0', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_mtim.tv_sec, 'seconds', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_mtim.tv_nsec, '0', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_ctim.tv_sec, 'seconds', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_ctim.tv_nsec, '0', 'i32') }}};
      FS.wide(buf + {{{ C_STRUCTS.stat.st_ino }}}, node.id);
      return 0;
    },
    // A 64-bit number at `at`, never negative here.
    wide: function (at, value) {
      HEAP32[at >> 2] = value >>> 0;
      HEAP32[(at + 4) >> 2] = value / 4294967296;
    },
    // A system call: its result, or its errno negated (`wasi` the errno itself).
    call: function (wasi, work) {
      try {
        return work();
      } catch (e) {
        if (!(e instanceof FS.ErrnoError)) throw e;
        return wasi ? e.errno : -e.errno;
      }
    },
    // readv and writev, at `position` or where the stream is.
    parts: function (fd, iov, count, position, move, done) {
      return FS.call(true, () => {
        const stream = FS.stream(fd);
        let total = 0;
        for (let i = 0; i < count; i++) {
          const at = {{{ makeGetValue('iov', 'i * 8', 'i32') }}};
          const length = {{{ makeGetValue('iov', 'i * 8 + 4', 'i32') }}};
          const moved = move(stream, HEAPU8, at, length, position === undefined ? undefined : position + total);
          total += moved;
          if (moved < length) break;
        }
        {{{ makeSetValue('done', '0', 'total', 'i32') }}};
        return 0;
      });
    },
  },

  __syscall_open__deps: ['$FS'],
  __syscall_open: function (path, flags, varargs) {
    return FS.call(false, () => FS.open(UTF8ToString(path), flags));
  },
  __syscall_dup__deps: ['$FS'],
  __syscall_dup: function (fd) {
    return FS.call(false, () => {
      const stream = FS.stream(fd);
      return FS.open(stream.path, stream.flags, stream.node);
    });
  },
  __syscall_fcntl64__deps: ['$FS'],
  __syscall_fcntl64: function (fd, cmd, varargs) {
    return FS.call(false, () => {
      const stream = FS.stream(fd);
      if (cmd === {{{ cDefine('F_GETFL') }}}) return stream.flags;
      if (cmd === {{{ cDefine('F_GETFD') }}} || cmd === {{{ cDefine('F_SETFD') }}}) return 0;
      return -{{{ cDefine('EINVAL') }}};
    });
  },
  // No terminals here for the C library to buffer by line.
  __syscall_ioctl__deps: ['$FS'],
  __syscall_ioctl: function (fd, op, varargs) {
    return FS.call(false, () => FS.stream(fd) && -{{{ cDefine('ENOTTY') }}});
  },
  __syscall_stat64__deps: ['$FS'],
  __syscall_stat64: function (path, buf) {
    return FS.call(false, () => FS.stat(FS.node(UTF8ToString(path)), buf));
  },
  __syscall_lstat64__deps: ['$FS'],
  __syscall_lstat64: function (path, buf) {
    return FS.call(false, () => FS.stat(FS.node(UTF8ToString(path)), buf));
  },
  __syscall_fstat64__deps: ['$FS'],
  __syscall_fstat64: function (fd, buf) {
    return FS.call(false, () => FS.stat(FS.stream(fd).node, buf));
  },
  __syscall_fstatat64__deps: ['$FS'],
  __syscall_fstatat64: function (dirfd, path, buf, flags) {
    return FS.call(false, () => {
      const name = UTF8ToString(path);
      return FS.stat(name || !(flags & {{{ cDefine('AT_EMPTY_PATH') }}}) ? FS.node(name) : FS.stream(dirfd).node, buf);
    });
  },
  __syscall_ftruncate64__deps: ['$FS'],
  __syscall_ftruncate64: function (fd, low, high) {
    return FS.call(false, () => {
      const stream = FS.stream(fd);
      const node = stream.node;
      const size = high * 4294967296 + (low >>> 0);
      if ((stream.flags & {{{ cDefine('O_ACCMODE') }}}) === {{{ cDefine('O_RDONLY') }}} || !node.bytes || size < 0) throw new FS.ErrnoError({{{ cDefine('EINVAL') }}});
      FS.room(node, size);
      // What a cut leaves off reads back as zeros if the file grows again.
      node.bytes.fill(0, size, node.size);
      node.size = size;
      node.time = Date.now();
      return 0;
    });
  },

  // FS.write looked up at each call, so that a test can put its own in.
  fd_write__deps: ['$FS'],
  // Not the runtime's own flush at exit (flush_NO_FILESYSTEM): FS.flush ends the lines.
  fd_write__postset: '',
  fd_write: function (fd, iov, count, done) {
    return FS.parts(fd, iov, count, undefined, (...args) => FS.write(...args), done);
  },
  fd_pwrite__deps: ['$FS'],
  fd_pwrite: function (fd, iov, count, {{{ defineI64Param('offset') }}}, done) {
    {{{ receiveI64ParamAsI32s('offset') }}}
    return FS.parts(fd, iov, count, offset_high * 4294967296 + (offset_low >>> 0), (...args) => FS.write(...args), done);
  },
  fd_read__deps: ['$FS'],
  fd_read: function (fd, iov, count, done) {
    return FS.parts(fd, iov, count, undefined, FS.read, done);
  },
  fd_pread__deps: ['$FS'],
  fd_pread: function (fd, iov, count, {{{ defineI64Param('offset') }}}, done) {
    {{{ receiveI64ParamAsI32s('offset') }}}
    return FS.parts(fd, iov, count, offset_high * 4294967296 + (offset_low >>> 0), FS.read, done);
  },
  fd_seek__deps: ['$FS'],
  fd_seek: function (fd, {{{ defineI64Param('offset') }}}, whence, moved) {
    {{{ receiveI64ParamAsI32s('offset') }}}
    return FS.call(true, () => {
      const stream = FS.stream(fd);
      const node = stream.node;
      const base = whence === {{{ cDefine('SEEK_SET') }}} ? 0 : whence === {{{ cDefine('SEEK_CUR') }}} ? stream.position : node.line ? 0 : node.size;
      const position = base + offset_high * 4294967296 + (offset_low >>> 0);
      if (whence > {{{ cDefine('SEEK_END') }}} || position < 0) throw new FS.ErrnoError({{{ cDefine('EINVAL') }}});
      stream.position = position;
      FS.wide(moved, position);
      return 0;
    });
  },
  fd_close__deps: ['$FS'],
  fd_close: function (fd) {
    return FS.call(true, () => {
      FS.stream(fd);
      FS.streams[fd] = null;
      return 0;
    });
  },
});
