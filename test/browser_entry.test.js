'use strict';
// quarnel/browser without a browser: the entry runs in Node too when it is
// given the module's bytes, over its own WASI layer (lib/browser_wasi.mjs)
// and no file system. It opens an index another build wrote and finds the
// same hits; a folder index fails with an Error. The WASI layer itself:
// console output a line at a time, clocks, random bytes, the environment,
// and "bad file descriptor" / "not supported" for every file call.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const q = require('../lib');

const wasmFile = path.join(__dirname, '..', 'lib', 'quarnel.wasm');
const noWasm = !fs.existsSync(wasmFile) && 'lib/quarnel.wasm is not built (npm run build:wasm)';

const EBADF = 8;
const EINVAL = 28;
const ENOSYS = 52;
const ENOTSUP = 58;

test('quarnel/browser opens the bytes of another build and finds the same hits', { skip: noWasm }, async () => {
  const browser = await import('../lib/browser.mjs');
  const printed = [];
  const api = await browser.init({ wasm: fs.readFileSync(wasmFile), write: (fd, line) => printed.push([fd, line]) });
  assert.equal(browser.runtime, 'wasm');
  assert.equal(browser.quarnel, api);
  assert.equal(browser.Index, api.Index);
  assert.equal(await browser.init(), api, 'init loads the module once');

  const schema = new q.SchemaBuilder()
    .addTextField('title', { stored: true })
    .addUnsignedField('rank', { indexed: true, fast: true, stored: true })
    .build();
  const built = new q.Index(schema);
  const writer = built.writer(20_000_000, 1);
  const words = ['sea', 'salt', 'ship', 'storm', 'harbour', 'rope'];
  for (let i = 0; i < 60; i++) {
    writer.addDocument(q.Document.fromDict({ title: `${words[i % 6]} ${words[(i * 5) % 6]} ${i}`, rank: i }, schema));
  }
  writer.commit();
  built.reload();
  const opened = browser.Index.fromBytes(built.toBytes());
  for (const text of ['sea', 'sea AND storm', '"salt ship"', 'rank:[10 TO 30] AND -rope']) {
    const want = built.searcher().search(built.parseQuery(text, ['title']), { limit: 10, count: true });
    const got = opened.searcher().search(opened.parseQuery(text, ['title']), { limit: 10, count: true });
    assert.equal(got.count, want.count, text);
    assert.deepEqual(got.hits.map((h) => h.docAddress), want.hits.map((h) => h.docAddress), text);
  }

  const inMemory = new browser.Index(opened.schema);
  assert.equal(inMemory.searcher().numDocs, 0);
  for (const attempt of [() => new browser.Index(opened.schema, '/tmp/quarnel-entry-index'),
    () => browser.Index.open('quarnel-entry-index')]) {
    assert.throws(attempt, (e) => e instanceof Error && e.code === 'GenericFailure' && /directory/.test(e.message));
  }
  assert.equal(opened.searcher().numDocs, 60, 'the module still works after a failed folder');
  assert.deepEqual(printed, []);
});

// A WASI layer over a memory of its own, as an instance would give it.
async function wasiWith(options) {
  const { BrowserWasi, WasiExit } = await import('../lib/browser_wasi.mjs');
  const wasi = new BrowserWasi(options);
  const memory = new WebAssembly.Memory({ initial: 4 });
  wasi.initialize({ exports: { memory } });
  const view = () => new DataView(memory.buffer);
  const bytes = () => new Uint8Array(memory.buffer);
  // Writes the byte arrays at 4096 and up and their iovecs at 1024.
  const iovecs = (...chunks) => {
    let at = 4096;
    chunks.forEach((c, i) => {
      bytes().set(c, at);
      view().setUint32(1024 + 8 * i, at, true);
      view().setUint32(1028 + 8 * i, c.length, true);
      at += c.length;
    });
    return [1024, chunks.length];
  };
  return { wasi, imports: wasi.wasiImport, view, bytes, iovecs, WasiExit };
}

test('the WASI layer writes the standard streams to its sink a line at a time', async () => {
  const lines = [];
  const { imports, view, iovecs } = await wasiWith({ write: (fd, line) => lines.push([fd, line]) });
  const enc = (s) => new TextEncoder().encode(s);
  const euro = enc('€');  // three bytes, split across two writes below
  assert.equal(imports.fd_write(1, ...iovecs(enc('one\ntw'), euro.slice(0, 1)), 512), 0);
  assert.equal(view().getUint32(512, true), 7);
  assert.equal(imports.fd_write(1, ...iovecs(euro.slice(1), enc('o\n')), 512), 0);
  assert.equal(imports.fd_write(2, ...iovecs(enc('warning\n')), 512), 0);
  assert.deepEqual(lines, [[1, 'one'], [1, 'tw€o'], [2, 'warning']]);
  assert.equal(imports.fd_write(3, ...iovecs(enc('x')), 512), EBADF);
  assert.equal(imports.fd_read(0, 1024, 1, 512), 0);
  assert.equal(view().getUint32(512, true), 0, 'standard input is empty');
});

test('the WASI layer has no files: descriptor calls are bad, path calls not supported', async () => {
  const { imports } = await wasiWith();
  const cases = [
    ['fd_prestat_get', [3, 512], EBADF],
    ['fd_read', [3, 1024, 1, 512], EBADF],
    ['fd_pread', [3, 1024, 1, 0n, 512], EBADF],
    ['fd_seek', [4, 0n, 0, 512], EBADF],
    ['fd_close', [3], EBADF],
    ['fd_readdir', [3, 1024, 64, 0n, 512], EBADF],
    ['fd_filestat_get', [3, 512], EBADF],
    ['path_open', [3, 0, 1024, 4, 0, 0n, 0n, 0, 512], ENOTSUP],
    ['path_create_directory', [3, 1024, 4], ENOTSUP],
    ['path_unlink_file', [3, 1024, 4], ENOTSUP],
    ['path_filestat_get', [3, 0, 1024, 4, 512], ENOTSUP],
    ['clock_time_get', [9, 0n, 512], EINVAL],
    ['sock_open_or_anything_later', [], ENOSYS],
  ];
  for (const [name, args, errno] of cases) assert.equal(imports[name](...args), errno, name);
});

test('the WASI layer gives clocks, random bytes, the environment and exits', async () => {
  const { imports, view, bytes, WasiExit } = await wasiWith({ env: { A: '1', NAME: 'é' } });
  const time = (id) => {
    assert.equal(imports.clock_time_get(id, 0n, 512), 0);
    return view().getBigUint64(512, true);
  };
  const a = time(1);
  const b = time(1);
  assert.ok(b >= a, 'the monotonic clock does not go back');
  const wall = Number(time(0) / 1_000_000n);
  assert.ok(Math.abs(wall - Date.now()) < 1000, 'the realtime clock is the wall clock');

  bytes().fill(0, 8192, 8192 + 150_000);
  assert.equal(imports.random_get(8192, 150_000), 0);
  const tail = bytes().subarray(8192 + 140_000, 8192 + 150_000);
  assert.ok(tail.some((x) => x !== 0), 'bytes past the first 65536 are filled too');

  assert.equal(imports.environ_sizes_get(512, 516), 0);
  assert.equal(view().getUint32(512, true), 2);
  assert.equal(view().getUint32(516, true), 'A=1\0NAME=é\0'.length + 1);  // é is two bytes
  assert.equal(imports.environ_get(1024, 2048), 0);
  const at = (i) => view().getUint32(1024 + 4 * i, true);
  const dec = (p, n) => new TextDecoder().decode(bytes().subarray(p, p + n));
  assert.equal(dec(at(0), 3), 'A=1');
  assert.equal(dec(at(1), 7), 'NAME=é');

  // One clock subscription (userdata 77): due at once.
  view().setBigUint64(4096, 77n, true);
  view().setUint8(4096 + 8, 0);
  assert.equal(imports.poll_oneoff(4096, 6000, 1, 512), 0);
  assert.equal(view().getUint32(512, true), 1);
  assert.equal(view().getBigUint64(6000, true), 77n);
  assert.equal(view().getUint16(6008, true), 0);

  assert.throws(() => imports.proc_exit(3), (e) => e instanceof WasiExit && e.code === 3);
});
