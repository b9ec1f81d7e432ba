#!/usr/bin/env node
// Builds the add-on (and, with --tests, the C++ unit tests) into build/.
// Needs only cmake and a C/C++ compiler: the third-party libraries are
// compiled from deps/, and no system package is installed or looked for.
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

// The build needs cmake and a C and C++ compiler (the third-party libraries
// are compiled from deps/); when one is missing, it is named and the build
// stops here, before cmake-js fails in a less clear way. Nothing is installed.
function findProgram(names) {
  for (const name of names) {
    // A CC or CXX of several words (a launcher and its compiler) is checked by its first.
    const r = spawnSync(name.trim().split(/\s+/)[0], ['--version'], { stdio: 'ignore' });
    if (!r.error && r.status === 0) return name;
  }
  return null;
}

function checkTools() {
  const missing = [];
  if (!findProgram(['cmake'])) missing.push('cmake (3.20 or newer)');
  // On Windows cmake finds Visual Studio itself.
  if (process.platform !== 'win32') {
    if (!findProgram(['ninja', 'make'])) missing.push('make or ninja');
    const cxx = process.env.CXX ? [process.env.CXX] : ['c++', 'g++', 'clang++'];
    const cc = process.env.CC ? [process.env.CC] : ['cc', 'gcc', 'clang'];
    if (!findProgram(cxx)) missing.push(`a C++20 compiler (${cxx.join(', ')})`);
    if (!findProgram(cc)) missing.push(`a C compiler (${cc.join(', ')})`);
  }
  if (missing.length > 0) {
    console.error(`quarnel: building the add-on from source needs ${missing.join(', ')}, ` +
                  'not found on the PATH. Install them and build again ' +
                  '(on Debian or Ubuntu: apt-get install cmake make g++).');
    process.exit(1);
  }
}

function build({ tests = false } = {}) {
  checkTools();
  // CMAKE_BUILD_PARALLEL_LEVEL, when set, caps the jobs (a shared machine).
  const jobs = Number(process.env.CMAKE_BUILD_PARALLEL_LEVEL) ||
    Math.max(1, Math.min(os.availableParallelism ? os.availableParallelism() : os.cpus().length, 4));
  const cmakeJs = require.resolve('cmake-js/bin/cmake-js', { paths: [root] });
  const common = ['--out', 'build', '--log-level', 'warn'];
  // CI sets QUARNEL_WERROR=ON to turn warnings into errors; passed every
  // time, so that a build without it is without -Werror again.
  const werror = process.env.QUARNEL_WERROR === 'ON' ? 'ON' : 'OFF';
  // Configure every time: cheap, and it applies a changed test option.
  run(process.execPath, [cmakeJs, 'configure', ...common, `--CDQUARNEL_BUILD_TESTS=${tests ? 'ON' : 'OFF'}`,
    `--CDQUARNEL_WERROR=${werror}`]);
  // Without tests only the add-on is built (and the engine modules it uses).
  const target = tests ? [] : ['--target', 'quarnel_node'];
  run(process.execPath, [cmakeJs, 'build', ...common, ...target, '--parallel', String(jobs)]);
}

module.exports = { build, run, root };

if (require.main === module) {
  build({ tests: process.argv.includes('--tests') });
}
