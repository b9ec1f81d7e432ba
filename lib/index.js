'use strict';
// Loads the native add-on (a development build in build/Release, or one the
// install step compiled, then a prebuilt binary of prebuilds/), else the
// WebAssembly build: see lib/addon.js. `runtime` tells which: 'native' or
// 'wasm'.
const { addon, runtime } = require('./addon.js').loadAddon();
addon.runtime = runtime;

require('./api.js')(addon);

module.exports = addon;
