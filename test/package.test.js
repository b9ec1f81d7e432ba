'use strict';
// The shipped package: a self-contained add-on, and a packed tarball that
// installs from its prebuilt binary and searches on a PATH without any
// compiler or cmake.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { writePrebuild } = require('../scripts/prebuild.js');

const root = path.join(__dirname, '..');
const addon = path.join(root, 'build', 'Release', 'quarnel.node');

// What the C library provides (glibc splits it into several objects).
const C_LIBRARY = /^(linux-vdso\.so\.1|libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|\/lib64\/ld-linux-x86-64\.so\.2|ld-linux-x86-64\.so\.2)$/;

test('the add-on needs only the C library', { skip: process.platform !== 'linux' }, () => {
  const out = execFileSync('ldd', [addon], { encoding: 'utf8' });
  const needed = out.split('\n').map((l) => l.trim().split(/\s+/)[0]).filter(Boolean);
  assert.ok(needed.includes('libc.so.6'), out);
  for (const lib of needed) assert.match(lib, C_LIBRARY, `unexpected dependency ${lib}:\n${out}`);
  // The C++ runtime is inside, not needed from the system.
  const dynamic = execFileSync('readelf', ['-d', addon], { encoding: 'utf8' });
  assert.doesNotMatch(dynamic, /libstdc\+\+|libgcc_s|libre2|libzstd|liblz4|libz\.so|libstemmer/);
});

test('the packed tarball installs without a compiler and searches', { skip: process.platform !== 'linux' }, (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-pack-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  writePrebuild();
  const packed = execFileSync('npm', ['pack', '--silent', '--pack-destination', work], { cwd: root, encoding: 'utf8' })
    .trim().split('\n').pop();
  const tarball = path.join(work, packed);

  // A PATH holding node, npm and the shell npm runs scripts with, nothing else.
  const bin = path.join(work, 'bin');
  fs.mkdirSync(bin);
  const npmCli = fs.realpathSync(execFileSync('sh', ['-c', 'command -v npm'], { encoding: 'utf8' }).trim());
  fs.symlinkSync(process.execPath, path.join(bin, 'node'));
  fs.symlinkSync(npmCli, path.join(bin, 'npm'));
  fs.symlinkSync('/bin/sh', path.join(bin, 'sh'));
  const env = { HOME: process.env.HOME, PATH: bin, npm_config_cache: process.env.npm_config_cache };
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
  for (const tool of ['cmake', 'c++', 'g++', 'gcc', 'cc', 'make']) {
    assert.throws(() => execFileSync('sh', ['-c', `command -v ${tool}`], { env, stdio: 'pipe' }), tool);
  }

  const app = path.join(work, 'app');
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), '{"name": "app", "version": "1.0.0", "private": true}');
  execFileSync('npm', ['install', '--no-audit', '--no-fund', '--prefer-offline', tarball],
    { cwd: app, env, stdio: 'pipe' });
  const installed = path.join(app, 'node_modules', 'quarnel');
  assert.equal(fs.existsSync(path.join(installed, 'build')), false, 'nothing was built');

  fs.writeFileSync(path.join(app, 'search.js'), `
    const { Index, SchemaBuilder, Document, Query } = require('quarnel');
    const schema = new SchemaBuilder().addTextField('title', { stored: true }).build();
    const index = new Index(schema);
    const writer = index.writer(15_000_000, 1);
    for (const title of ['old sea', 'new land', 'deep sea']) writer.addDocument(Document.fromDict({ title }, schema));
    writer.commit();
    index.reload();
    console.log(index.searcher().search(Query.termQuery(schema, 'title', 'sea'), 5).count);
  `);
  assert.equal(execFileSync('node', ['search.js'], { cwd: app, env, encoding: 'utf8' }).trim(), '2');
  const esm = "import { Index, SchemaBuilder } from 'quarnel'; console.log(typeof Index, typeof SchemaBuilder);";
  assert.equal(execFileSync('node', ['--input-type=module', '-e', esm], { cwd: app, env, encoding: 'utf8' }).trim(),
    'function function');
});

// The package as an install sees it: its files and its runtime
// dependencies, no prebuilds/ and no build tools anywhere above it; the
// WebAssembly build only when `withWasm`. Gives the install step's outcome.
function installWithoutPrebuilds(t, withWasm) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-noprebuilt-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const pkg = path.join(work, 'node_modules', 'quarnel');
  fs.mkdirSync(pkg, { recursive: true });
  for (const entry of ['package.json', 'scripts', 'lib']) fs.cpSync(path.join(root, entry), path.join(pkg, entry), { recursive: true });
  if (!withWasm) fs.rmSync(path.join(pkg, 'lib', 'quarnel.wasm'), { force: true });
  for (const dep of ['node-gyp-build', '@emnapi/core', '@emnapi/runtime', '@emnapi/wasi-threads', 'tslib']) {
    fs.cpSync(path.join(root, 'node_modules', dep), path.join(pkg, 'node_modules', dep), { recursive: true, dereference: true });
  }
  const r = require('node:child_process').spawnSync(process.execPath, [path.join(pkg, 'scripts', 'install.js')],
    { cwd: pkg, encoding: 'utf8', env: { PATH: process.env.PATH, HOME: work } });
  return { pkg, r };
}

test('an install that no prebuilt binary fits falls back on the WebAssembly build',
  { skip: !fs.existsSync(path.join(root, 'lib', 'quarnel.wasm')) && 'lib/quarnel.wasm is not built (npm run build:wasm)' },
  (t) => {
    const { pkg, r } = installWithoutPrebuilds(t, true);
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.match(r.stdout, /^quarnel: no prebuilt add-on fits this machine \(\w+-\w+\); using the WebAssembly build/);
    assert.match(r.stdout, /npm install cmake-js node-api-headers && npm rebuild quarnel/);
    assert.equal(fs.existsSync(path.join(pkg, 'build')), false, 'no build was tried');
    const runtime = execFileSync(process.execPath, ['-e', "console.log(require('quarnel').runtime)"],
      { cwd: path.dirname(path.dirname(pkg)), encoding: 'utf8' }).trim();
    assert.equal(runtime, 'wasm');
  });

test('an install that no prebuilt binary fits names the build tools it lacks', (t) => {
  const { pkg, r } = installWithoutPrebuilds(t, false);
  assert.equal(r.status, 1, r.stdout + r.stderr);
  assert.match(r.stderr, /^quarnel: no prebuilt add-on fits this machine \(\w+-\w+\), and building it from source needs cmake-js, node-api-headers\.\n/);
  assert.match(r.stderr, /npm install cmake-js node-api-headers && npm rebuild quarnel/);
  assert.equal(fs.existsSync(path.join(pkg, 'build')), false, 'no build was tried');
  // Only the loaders are runtime dependencies: of the native add-on, and of
  // the WebAssembly build (Node-API for WebAssembly).
  assert.deepEqual(Object.keys(JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).dependencies),
    ['@emnapi/core', '@emnapi/runtime', 'node-gyp-build']);
});
