#!/usr/bin/env node
// Runs every test: builds the add-on and the C++ unit tests, checks that
// every include keeps to the module layering, runs the C++ tests with
// ctest, then the JavaScript tests (node --test) and the TypeScript check of
// the shipped declarations. Fails when any of them fails.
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
function step(name, cmd, args) {
  console.log(`\n== ${name}`);
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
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
step('JavaScript tests (node --test)', process.execPath, ['--test', ...jsTests]);
const tsc = require.resolve('typescript/bin/tsc', { paths: [root] });
step('TypeScript declarations (tsc)', process.execPath, [tsc, '-p', path.join('test', 'types')]);
step('TypeScript declarations, ES module entry (tsc)', process.execPath, [tsc, '-p', path.join('test', 'types', 'esm')]);
process.exit(failed ? 1 : 0);
