'use strict';
// The WebAssembly build of the add-on (lib/quarnel.wasm, `npm run
// build:wasm`): the same engine and binding compiled for wasm32-wasi,
// instantiated through Node-API for WebAssembly (@emnapi/core) over
// node:wasi. The module runs on the JavaScript thread: the async twins do
// their work before they return, and their promises settle in a later turn
// of the event loop.
// Files: the whole file system through WASI (absolute paths; relative ones
// from the process's working folder when the module loads).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const wasmPath = path.join(__dirname, 'quarnel.wasm');

function available() {
  return fs.existsSync(wasmPath);
}

function load() {
  const { instantiateNapiModuleSync } = require('@emnapi/core');
  const { getDefaultContext } = require('@emnapi/runtime');
  const { WASI } = require('node:wasi');
  const wasi = new WASI({
    version: 'preview1',
    // Out of the module's reach otherwise: every path is under '/'.
    preopens: { '/': '/' },
    env: { PWD: process.cwd(), TMPDIR: os.tmpdir() },
    returnOnExit: true,
  });
  const { napiModule } = instantiateNapiModuleSync(fs.readFileSync(wasmPath), {
    wasi,
    context: getDefaultContext(),
    overwriteImports(importObject) {
      return importObject;
    },
  });
  return napiModule.exports;
}

module.exports = { available, load, wasmPath };
