'use strict';
// Which build lib/index.js loads: the native add-on where one loads, the
// WebAssembly build when QUARNEL_WASM=1 or through require('quarnel/wasm');
// `runtime` names it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const wasm = require('../lib/wasm.js');

const root = path.join(__dirname, '..');

// Runs `code` in a child Node.js process from the package folder and gives
// its JSON output.
function inChild(code, env = {}) {
  const r = spawnSync(process.execPath, ['-e', code], {
    cwd: root, encoding: 'utf8', env: { ...process.env, QUARNEL_WASM: '', ...env },
  });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

const noWasm = wasm.available() ? false : 'lib/quarnel.wasm is not built (npm run build:wasm)';

test('the runtime export names the build that loaded', () => {
  const quarnel = require('../lib');
  assert.ok(quarnel.runtime === 'native' || quarnel.runtime === 'wasm');
  assert.equal(Object.getOwnPropertyDescriptor(quarnel, 'runtime').enumerable, true);
  // Without QUARNEL_WASM a native build here is the one taken.
  const child = inChild("console.log(JSON.stringify(require('./lib').runtime))");
  assert.equal(child, process.env.QUARNEL_WASM === '1' ? 'native' : quarnel.runtime);
});

test('QUARNEL_WASM=1 loads the WebAssembly build', { skip: noWasm }, () => {
  const out = inChild(`
    const q = require('./lib');
    const schema = new q.SchemaBuilder().addTextField('title', { stored: true }).build();
    const index = new q.Index(schema);
    const writer = index.writer(15000000, 1);
    writer.addDocument(q.Document.fromDict({ title: 'old sea' }, schema));
    writer.commit();
    index.reload();
    const hits = index.searcher().search(q.Query.termQuery(schema, 'title', 'sea'), 10).hits.length;
    let code;
    try { q.Query.termQuery(schema, 'missing', 'x'); } catch (e) { code = e.code; }
    console.log(JSON.stringify({ runtime: q.runtime, hits, code }));`, { QUARNEL_WASM: '1' });
  assert.deepEqual(out, { runtime: 'wasm', hits: 1, code: 'InvalidArg' });
});

test("require('quarnel/wasm') is the WebAssembly build beside the default one", { skip: noWasm }, () => {
  const out = inChild(`
    const main = require('quarnel');
    const w = require('quarnel/wasm');
    console.log(JSON.stringify({ main: main.runtime, wasm: w.runtime, same: main === w,
      again: require('quarnel') === main, wasmAgain: require('quarnel/wasm') === w }));`);
  assert.equal(out.wasm, 'wasm');
  assert.equal(out.again, true);
  assert.equal(out.wasmAgain, true);
  assert.equal(out.same, out.main === 'wasm');
});

test('an ES module may import both builds', { skip: noWasm }, () => {
  const r = spawnSync(process.execPath, ['--input-type=module', '-e', `
    import wasmBuild from 'quarnel/wasm';
    import main, { runtime } from 'quarnel';
    console.log(JSON.stringify([wasmBuild.runtime, main.runtime === runtime, wasmBuild.Index !== main.Index]));`],
  { cwd: root, encoding: 'utf8', env: { ...process.env, QUARNEL_WASM: '' } });
  assert.equal(r.stderr, '');
  assert.deepEqual(JSON.parse(r.stdout), ['wasm', true, true]);
});
