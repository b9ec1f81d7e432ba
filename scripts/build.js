#!/usr/bin/env node
// Builds the add-on (and, with --tests, the C++ unit tests) into build/.
// Runs the system-package bootstrap first so that `npm install` works on a
// fresh Debian machine.
'use strict';
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit', ...opts });
  if (r.error) throw r.error;
  if (r.status !== 0) {
    console.error(`quarnel: '${cmd} ${args.join(' ')}' failed with status ${r.status}`);
    process.exit(r.status || 1);
  }
}

// The re2 source the add-on compiles (see scripts/fetch-re2.sh), fetched
// once into build/deps.
function re2Source() {
  const r = spawnSync('bash', [path.join(root, 'scripts', 'fetch-re2.sh'), path.join(root, 'build', 'deps', 're2')],
    { cwd: root, stdio: ['ignore', 'pipe', 'inherit'], encoding: 'utf8' });
  if (r.status !== 0 || !r.stdout.trim()) {
    console.error('quarnel: could not fetch the re2 source from the Debian archive');
    process.exit(r.status || 1);
  }
  return r.stdout.trim();
}

// The simdjson amalgamation the add-on compiles (scripts/fetch-simdjson.sh),
// fetched once into build/deps; without it JSON Lines use the engine's own
// JSON reader, so a failed fetch only costs speed.
function simdjsonSource() {
  const r = spawnSync('bash', [path.join(root, 'scripts', 'fetch-simdjson.sh'), path.join(root, 'build', 'deps', 'simdjson')],
    { cwd: root, stdio: ['ignore', 'pipe', 'inherit'], encoding: 'utf8' });
  if (r.status !== 0 || !r.stdout.trim()) {
    console.error('quarnel: no simdjson source from the Debian archive; JSON Lines use the built-in JSON reader');
    return '';
  }
  return r.stdout.trim();
}

function build({ tests = false } = {}) {
  run('bash', [path.join(root, 'scripts', 'bootstrap.sh')]);
  const jobs = Math.max(1, Math.min(os.availableParallelism ? os.availableParallelism() : os.cpus().length, 4));
  const cmakeJs = require.resolve('cmake-js/bin/cmake-js', { paths: [root] });
  const common = ['--out', 'build', '--log-level', 'warn'];
  // CI sets QUARNEL_WERROR=ON to turn warnings into errors; passed every
  // time, so that a build without it is without -Werror again.
  const werror = process.env.QUARNEL_WERROR === 'ON' ? 'ON' : 'OFF';
  // Configure every time: cheap, and it applies a changed test option.
  run(process.execPath, [cmakeJs, 'configure', ...common, `--CDQUARNEL_BUILD_TESTS=${tests ? 'ON' : 'OFF'}`,
    `--CDQUARNEL_WERROR=${werror}`,
    `--CDQUARNEL_RE2_SOURCE_DIR=${re2Source()}`, `--CDQUARNEL_SIMDJSON_SOURCE_DIR=${simdjsonSource()}`]);
  // Without tests only the add-on is built (and the engine modules it uses).
  const target = tests ? [] : ['--target', 'quarnel_node'];
  run(process.execPath, [cmakeJs, 'build', ...common, ...target, '--parallel', String(jobs)]);
}

module.exports = { build, run, root };

if (require.main === module) {
  build({ tests: process.argv.includes('--tests') });
}
