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
const NAPI_GENERIC_FAILURE = 9;

function available() {
  return fs.existsSync(wasmPath);
}

// node:wasi, without its warning that it is experimental: loading it is
// this package's business, and a program that prints nothing on its
// standard error would print that (other warnings go through).
function requireWasi() {
  const emitWarning = process.emitWarning;
  process.emitWarning = function filtered(warning, ...rest) {
    const type = typeof rest[0] === 'string' ? rest[0] : rest[0] && rest[0].type;
    if (type === 'ExperimentalWarning' && /\bWASI\b/.test(String(warning))) return;
    return emitWarning.call(process, warning, ...rest);
  };
  try {
    return require('node:wasi');
  } finally {
    process.emitWarning = emitWarning;
  }
}

function load() {
  const { instantiateNapiModuleSync } = require('@emnapi/core');
  const { getDefaultContext } = require('@emnapi/runtime');
  const { WASI } = requireWasi();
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
      // A JavaScript exception thrown inside a Node-API function (a text
      // too long for a JavaScript string, say) would unwind through the
      // module's frames without running its C++ destructors: it becomes
      // the function's failure status instead, as a native call reports it.
      for (const table of [importObject.napi, importObject.emnapi]) {
        if (!table) continue;
        for (const [name, fn] of Object.entries(table)) {
          if (typeof fn !== 'function') continue;
          table[name] = function guarded(...args) {
            try {
              return fn.apply(this, args);
            } catch {
              return NAPI_GENERIC_FAILURE;
            }
          };
        }
      }
      return importObject;
    },
  });
  return napiModule.exports;
}

module.exports = { available, load, wasmPath };
