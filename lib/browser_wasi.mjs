// The WASI (preview 1) system interface of the WebAssembly module in a page
// or any other host without a file system: clocks, random bytes, standard
// output and error to the console, an empty environment, and proc_exit. The
// module keeps its indexes in memory there; every file call answers "bad
// file descriptor" (no file is open and no folder is preopened) or "not
// supported", so an index on disk fails with the engine's Error instead of
// reaching a file system that is not there.
//
// Usage (what @emnapi/core expects of a WASI object):
//   const wasi = new BrowserWasi();
//   ... instantiate with { wasi_snapshot_preview1: wasi.wasiImport } ...
//   wasi.initialize(instance);  // binds the memory, runs _initialize

// WASI errno values.
const SUCCESS = 0;
const EBADF = 8;
const EINVAL = 28;
const ENOSYS = 52;
const ENOTSUP = 58;
const ESPIPE = 70;

const CLOCK_REALTIME = 0;
const CLOCK_MONOTONIC = 1;
const CLOCK_PROCESS_CPUTIME = 2;
const CLOCK_THREAD_CPUTIME = 3;

const FILETYPE_CHARACTER_DEVICE = 2;
const EVENTTYPE_CLOCK = 0;
const SUBSCRIPTION_SIZE = 48;
const EVENT_SIZE = 32;

const STDIN = 0;
const STDOUT = 1;
const STDERR = 2;

// Thrown by proc_exit: unwinds the module's frames back to the caller of
// the export that exited (in the module's own terms, an abort).
export class WasiExit extends Error {
  constructor(code) {
    super(`quarnel: the WebAssembly module exited with code ${code}`);
    this.name = 'WasiExit';
    this.code = code;
  }
}

// Writes to fd 1 and 2 go to `sink(fd, line)` a line at a time (the end of
// a line ends a write; what is left waits for the next one).
class LineWriter {
  constructor(sink) {
    this.sink = sink;
    this.decoders = new Map();
    this.pending = new Map();
  }

  write(fd, bytes) {
    if (!this.decoders.has(fd)) this.decoders.set(fd, new TextDecoder());
    let text = (this.pending.get(fd) ?? '') + this.decoders.get(fd).decode(bytes, { stream: true });
    let newline;
    while ((newline = text.indexOf('\n')) >= 0) {
      this.sink(fd, text.slice(0, newline));
      text = text.slice(newline + 1);
    }
    this.pending.set(fd, text);
  }
}

const consoleSink = (fd, line) => (fd === STDERR ? console.error(line) : console.log(line));

// Nanoseconds of performance.now(), as a BigInt: microsecond steps at best
// (browsers coarsen the timer), never going back.
const nowNanos = () => BigInt(Math.round(performance.now() * 1e6));

export class BrowserWasi {
  // options.write(fd, line): where the module's standard output (fd 1) and
  // error (fd 2) go; console.log and console.error by default.
  // options.env: environment variables the module sees ({ NAME: value }).
  constructor({ write = consoleSink, env = {} } = {}) {
    this.memory = null;
    this.out = new LineWriter(write);
    this.environ = Object.entries(env).map(([k, v]) => `${k}=${v}`);
    // The realtime clock: the wall clock at start plus the monotonic time
    // since, so that it moves smoothly within a session.
    this.realtimeOrigin = BigInt(Date.now()) * 1_000_000n - nowNanos();
    this.wasiImport = this.imports();
  }

  // Binds the instance's memory and runs the reactor's initialisation.
  initialize(instance) {
    this.memory = instance.exports.memory;
    if (typeof instance.exports._initialize === 'function') instance.exports._initialize();
  }

  view() {
    return new DataView(this.memory.buffer);
  }

  bytes(ptr, len) {
    return new Uint8Array(this.memory.buffer, ptr, len);
  }

  // Fills `[countPtr]` and `[sizePtr]` for a list of strings passed as
  // NUL-terminated bytes.
  sizes(strings, countPtr, sizePtr) {
    const v = this.view();
    v.setUint32(countPtr, strings.length, true);
    v.setUint32(sizePtr, strings.reduce((n, s) => n + new TextEncoder().encode(s).length + 1, 0), true);
    return SUCCESS;
  }

  // Writes the strings at `bufPtr` and their addresses at `listPtr`.
  strings(strings, listPtr, bufPtr) {
    const v = this.view();
    let at = bufPtr;
    strings.forEach((s, i) => {
      const encoded = new TextEncoder().encode(s);
      v.setUint32(listPtr + 4 * i, at, true);
      this.bytes(at, encoded.length).set(encoded);
      v.setUint8(at + encoded.length, 0);
      at += encoded.length + 1;
    });
    return SUCCESS;
  }

  clock(id) {
    switch (id) {
      case CLOCK_REALTIME: return this.realtimeOrigin + nowNanos();
      case CLOCK_MONOTONIC:
      case CLOCK_PROCESS_CPUTIME:
      case CLOCK_THREAD_CPUTIME: return nowNanos();
      default: return null;
    }
  }

  imports() {
    const isStdio = (fd) => fd === STDIN || fd === STDOUT || fd === STDERR;
    const notSupported = () => ENOTSUP;
    const own = {
      args_sizes_get: (countPtr, sizePtr) => this.sizes([], countPtr, sizePtr),
      args_get: () => SUCCESS,
      environ_sizes_get: (countPtr, sizePtr) => this.sizes(this.environ, countPtr, sizePtr),
      environ_get: (listPtr, bufPtr) => this.strings(this.environ, listPtr, bufPtr),

      clock_res_get: (id, resPtr) => {
        if (this.clock(id) === null) return EINVAL;
        this.view().setBigUint64(resPtr, 1000n, true);
        return SUCCESS;
      },
      clock_time_get: (id, _precision, timePtr) => {
        const t = this.clock(id);
        if (t === null) return EINVAL;
        this.view().setBigUint64(timePtr, t, true);
        return SUCCESS;
      },
      random_get: (ptr, len) => {
        // getRandomValues fills at most 65536 bytes a call.
        for (let at = 0; at < len; at += 65536) {
          crypto.getRandomValues(this.bytes(ptr + at, Math.min(65536, len - at)));
        }
        return SUCCESS;
      },
      sched_yield: () => SUCCESS,
      proc_exit: (code) => {
        throw new WasiExit(code);
      },
      proc_raise: () => ENOSYS,

      // A page cannot block: every clock subscription is due at once (a
      // sleep returns early), any other is answered "bad file descriptor".
      poll_oneoff: (inPtr, outPtr, n, countPtr) => {
        const v = this.view();
        for (let i = 0; i < n; i++) {
          const sub = inPtr + i * SUBSCRIPTION_SIZE;
          const ev = outPtr + i * EVENT_SIZE;
          const type = v.getUint8(sub + 8);
          this.bytes(ev, EVENT_SIZE).fill(0);
          v.setBigUint64(ev, v.getBigUint64(sub, true), true);  // userdata
          v.setUint16(ev + 8, type === EVENTTYPE_CLOCK ? SUCCESS : EBADF, true);
          v.setUint8(ev + 10, type);
        }
        v.setUint32(countPtr, n, true);
        return SUCCESS;
      },

      // The standard streams: output and error go to the console, input is
      // empty.
      fd_write: (fd, iovs, iovsLen, writtenPtr) => {
        if (fd !== STDOUT && fd !== STDERR) return EBADF;
        const v = this.view();
        let written = 0;
        for (let i = 0; i < iovsLen; i++) {
          const ptr = v.getUint32(iovs + 8 * i, true);
          const len = v.getUint32(iovs + 8 * i + 4, true);
          this.out.write(fd, this.bytes(ptr, len).slice());
          written += len;
        }
        v.setUint32(writtenPtr, written, true);
        return SUCCESS;
      },
      fd_read: (fd, _iovs, _iovsLen, readPtr) => {
        if (fd !== STDIN) return EBADF;
        this.view().setUint32(readPtr, 0, true);
        return SUCCESS;
      },
      fd_fdstat_get: (fd, statPtr) => {
        if (!isStdio(fd)) return EBADF;
        const v = this.view();
        this.bytes(statPtr, 24).fill(0);
        v.setUint8(statPtr, FILETYPE_CHARACTER_DEVICE);
        // Rights: reading (bit 1) on input, writing (bit 6) on output.
        v.setBigUint64(statPtr + 8, fd === STDIN ? 2n : 64n, true);
        return SUCCESS;
      },
      fd_filestat_get: (fd, statPtr) => {
        if (!isStdio(fd)) return EBADF;
        this.bytes(statPtr, 64).fill(0);
        this.view().setUint8(statPtr + 16, FILETYPE_CHARACTER_DEVICE);
        return SUCCESS;
      },
      fd_seek: (fd) => (isStdio(fd) ? ESPIPE : EBADF),
      fd_tell: (fd) => (isStdio(fd) ? ESPIPE : EBADF),
      fd_close: (fd) => (isStdio(fd) ? SUCCESS : EBADF),
      fd_sync: (fd) => (isStdio(fd) ? SUCCESS : EBADF),
      fd_datasync: (fd) => (isStdio(fd) ? SUCCESS : EBADF),
      // No folder is preopened: the module's path lookups find none.
      fd_prestat_get: () => EBADF,
      fd_prestat_dir_name: () => EBADF,
    };
    // Every other call of WASI preview 1 is about files, folders or
    // sockets: "bad file descriptor" for those on a descriptor, "not
    // supported" for those on a path.
    const fdCalls = [
      'fd_advise', 'fd_allocate', 'fd_fdstat_set_flags', 'fd_fdstat_set_rights', 'fd_filestat_set_size',
      'fd_filestat_set_times', 'fd_pread', 'fd_pwrite', 'fd_readdir', 'fd_renumber',
      'sock_accept', 'sock_recv', 'sock_send', 'sock_shutdown',
    ];
    const pathCalls = [
      'path_create_directory', 'path_filestat_get', 'path_filestat_set_times', 'path_link', 'path_open',
      'path_readlink', 'path_remove_directory', 'path_rename', 'path_symlink', 'path_unlink_file',
    ];
    for (const name of fdCalls) own[name] = () => EBADF;
    for (const name of pathCalls) own[name] = notSupported;
    // A call this list does not know (a later revision's): "not implemented".
    return new Proxy(own, {
      get: (target, name) => (name in target ? target[name] : typeof name === 'string' ? () => ENOSYS : undefined),
      has: () => true,
    });
  }
}
