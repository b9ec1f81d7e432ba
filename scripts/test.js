#!/usr/bin/env node
// Runs every test: builds the add-on and the C++ unit tests, checks that
// every include keeps to the module layering, runs the C++ tests with
// ctest, builds the WebAssembly module, runs the JavaScript tests (node
// --test) against the native add-on and again against the WebAssembly
// build, then the TypeScript check of the shipped declarations. Fails when
// any of them fails.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ensureBuilt } = require('./ensure-built.js');
const { build } = require('./build.js');

const root = path.resolve(__dirname, '..');
ensureBuilt();
build({ tests: true });

let failed = false;
function step(name, cmd, args, env = process.env) {
  console.log(`\n== ${name}`);
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit', env });
  if (r.error || r.status !== 0) {
    console.error(`quarnel: ${name} failed`);
    failed = true;
  }
}

step('Module layering (scripts/check-layering.js)', process.execPath, [path.join('scripts', 'check-layering.js')]);
step('C++ unit tests (ctest)', 'ctest', ['--test-dir', 'build', '--output-on-failure', '--no-tests=error']);
const jsTests = fs.readdirSync(path.join(root, 'test'))
  .filter((f) => f.endsWith('.test.js'))
  .map((f) => path.join('test', f));
// Incremental: cmake rebuilds only what changed since the last run.
step('WebAssembly build (scripts/build-wasm.js)', process.execPath, [path.join('scripts', 'build-wasm.js')]);
step('JavaScript tests (node --test)', process.execPath, ['--test', ...jsTests]);
step('JavaScript tests against the WebAssembly build (QUARNEL_WASM=1 node --test)', process.execPath,
  ['--test', ...jsTests], { ...process.env, QUARNEL_WASM: '1' });
const tsc = require.resolve('typescript/bin/tsc', { paths: [root] });
step('TypeScript declarations (tsc)', process.execPath, [tsc, '-p', path.join('test', 'types')]);
step('TypeScript declarations, ES module entry (tsc)', process.execPath, [tsc, '-p', path.join('test', 'types', 'esm')]);
process.exit(failed ? 1 : 0);
