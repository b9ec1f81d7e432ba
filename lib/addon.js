'use strict';
// Which build of the add-on lib/index.js loads: the native add-on through
// node-gyp-build (a development build in build/Release, then a prebuilt
// binary of prebuilds/ that matches the platform, architecture and C
// library), else the WebAssembly build (lib/quarnel.wasm). QUARNEL_WASM=1
// in the environment, or require('quarnel/wasm'), takes the WebAssembly
// build whatever else there is.
const path = require('node:path');
const wasm = require('./wasm.js');

const root = path.join(__dirname, '..');

function loadWasm() {
  try {
    return wasm.load();
  } catch (err) {
    const e = new Error(`quarnel: the WebAssembly build could not be loaded (${err.message.split('\n')[0]}).` +
      (wasm.available() ? '' : ' Run `npm run build:wasm` in the quarnel package to build it.'));
    e.cause = err;
    throw e;
  }
}

// { addon, runtime }: runtime is 'native' or 'wasm'.
function loadAddon() {
  if (module.exports.forceWasm || process.env.QUARNEL_WASM === '1') {
    return { addon: loadWasm(), runtime: 'wasm' };
  }
  try {
    return { addon: require('node-gyp-build')(root), runtime: 'native' };
  } catch (err) {
    if (wasm.available()) {
      try {
        return { addon: wasm.load(), runtime: 'wasm' };
      } catch (wasmErr) {
        err.message += `; the WebAssembly build did not load either: ${wasmErr.message.split('\n')[0]}`;
      }
    }
    const e = new Error(
      `quarnel: the native add-on could not be loaded (${err.message.split('\n')[0]}). ` +
        'Run `npm install` (or `npm run build`) in the quarnel package to build it.',
    );
    e.cause = err;
    throw e;
  }
}

module.exports = { loadAddon, forceWasm: false };
