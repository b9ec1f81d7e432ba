#!/usr/bin/env node
// The package's install step: uses a prebuilt add-on from prebuilds/ when
// one matches this machine and loads, and builds from source otherwise
// (which needs only cmake and a C/C++ compiler; nothing is installed).
//
// Loading needs only node-gyp-build, the package's one dependency. The build
// tools (cmake-js, node-api-headers) are development
// dependencies: a clone's `npm install` has them; an install from a tarball
// or the registry on a machine that no prebuilt binary fits does not, and
// is told what to install beside the package.
'use strict';
const path = require('node:path');
const os = require('node:os');

const root = path.resolve(__dirname, '..');

function matchingPrebuild() {
  // Only the shipped binaries count here: a build/Release folder is what
  // building from source produces, and building again keeps it current.
  process.env.PREBUILDS_ONLY = '1';
  let file;
  try {
    file = require('node-gyp-build').path(root);
  } catch {
    return null;
  } finally {
    delete process.env.PREBUILDS_ONLY;
  }
  try {
    require(file);  // a binary for a newer C library than this one fails here
    return file;
  } catch (err) {
    console.error(`quarnel: the prebuilt add-on ${path.relative(root, file)} does not load here ` +
                  `(${err.message.split('\n')[0]}); building from source`);
    return null;
  }
}

const BUILD_TOOLS = ['cmake-js', 'node-api-headers'];

// The build tools this installation cannot resolve (from the package's own
// node_modules or a parent one, where npm puts a sibling dependency).
function missingBuildTools() {
  return BUILD_TOOLS.filter((name) => {
    try {
      require.resolve(`${name}/package.json`, { paths: [root] });
      return false;
    } catch {
      return true;
    }
  });
}

// Whether the package's WebAssembly build (lib/quarnel.wasm) loads here:
// what lib/index.js takes when no native add-on does.
function wasmLoads() {
  const wasm = require('../lib/wasm.js');
  if (!wasm.available()) return false;
  try {
    wasm.load();
    return true;
  } catch (err) {
    console.error(`quarnel: the WebAssembly build does not load here (${err.message.split('\n')[0]})`);
    return false;
  }
}

const prebuilt = matchingPrebuild();
if (prebuilt) {
  console.log(`quarnel: using the prebuilt add-on ${path.relative(root, prebuilt)}`);
} else {
  const missing = missingBuildTools();
  if (missing.length > 0 && wasmLoads()) {
    console.log(
      `quarnel: no prebuilt add-on fits this machine (${os.platform()}-${os.arch()}); using the WebAssembly ` +
      'build (lib/quarnel.wasm).\n' +
      `For the native add-on: npm install ${BUILD_TOOLS.join(' ')} && npm rebuild quarnel`);
  } else if (missing.length > 0) {
    console.error(
      `quarnel: no prebuilt add-on fits this machine (${os.platform()}-${os.arch()}), and building it from ` +
      `source needs ${missing.join(', ')}.\n` +
      `Install them beside quarnel, then build: npm install ${BUILD_TOOLS.join(' ')} && npm rebuild quarnel\n` +
      '(the build also needs cmake and a C++20 compiler)');
    process.exit(1);
  } else {
    require('./build.js').build();
  }
}
