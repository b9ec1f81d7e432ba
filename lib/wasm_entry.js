'use strict';
// require('quarnel/wasm'): the package's API over the WebAssembly build,
// whichever build require('quarnel') picks. lib/index.js is run once more
// for it (with the choice forced to WebAssembly), and the module cache is
// left as it was, so that both builds may live in one process.
const indexPath = require.resolve('./index.js');
const addonChoice = require('./addon.js');

const previous = require.cache[indexPath];
delete require.cache[indexPath];
addonChoice.forceWasm = true;
let api;
try {
  api = require('./index.js');
} finally {
  addonChoice.forceWasm = false;
  if (previous) require.cache[indexPath] = previous;
  else delete require.cache[indexPath];
}
// (Not `module.exports = require(...)`: an ES module importing this file
// would take that for a re-export of lib/index.js and load that instead.)
module.exports = api;
