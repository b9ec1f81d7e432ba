#!/usr/bin/env node
// Builds the WebAssembly module (npm run build:wasm): the engine and the
// binding for wasm32-wasi, single-threaded and without C++ exceptions
// (cmake/wasm32-wasi.cmake), in build-wasm/, then copies it to
// lib/quarnel.wasm, which lib/wasm.js loads. Needs Debian's clang-19,
// lld-19, wasi-libc, libc++-19-dev-wasm32, libc++abi-19-dev-wasm32 and
// libclang-rt-19-dev-wasm32 (scripts/bootstrap.sh), and the npm package
// emnapi.
//
//   node scripts/build-wasm.js [--keep-going] [--debug]
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const out = path.join(root, 'build-wasm');
const target = path.join(root, 'lib', 'quarnel.wasm');

function have(cmd) {
  return spawnSync(cmd, ['--version'], { stdio: 'ignore' }).status === 0;
}

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.error) throw r.error;
  return r.status;
}

function main() {
  const keepGoing = process.argv.includes('--keep-going');
  const debug = process.argv.includes('--debug');
  const missing = ['cmake', 'clang++-19', 'wasm-ld-19', 'llvm-ar-19'].filter((c) => !have(c));
  if (!fs.existsSync('/usr/lib/wasm32-wasi/libc++.a')) missing.push('libc++-19-dev-wasm32 (/usr/lib/wasm32-wasi/libc++.a)');
  if (missing.length > 0) {
    console.error(`quarnel: the WebAssembly build needs: ${missing.join(', ')} (scripts/bootstrap.sh installs them)`);
    process.exit(1);
  }
  const jobs = Number(process.env.CMAKE_BUILD_PARALLEL_LEVEL) ||
    Math.max(1, Math.min(os.availableParallelism ? os.availableParallelism() : os.cpus().length, 4));
  const generator = have('ninja') ? ['-G', 'Ninja'] : [];
  let status = run('cmake', ['-S', root, '-B', out, ...generator,
    `-DCMAKE_TOOLCHAIN_FILE=${path.join(root, 'cmake', 'wasm32-wasi.cmake')}`,
    `-DCMAKE_BUILD_TYPE=${debug ? 'Debug' : 'Release'}`, '-DQUARNEL_BUILD_TESTS=OFF']);
  if (status !== 0) process.exit(status);
  const extra = keepGoing ? ['--', generator.length ? '-k0' : '-k'] : [];
  status = run('cmake', ['--build', out, '--target', 'quarnel_wasm', '--parallel', String(jobs), ...extra]);
  if (status !== 0) process.exit(status);
  fs.copyFileSync(path.join(out, 'quarnel.wasm'), target);
  console.log(`quarnel: wrote ${path.relative(root, target)} (${fs.statSync(target).size} bytes)`);
}

main();
