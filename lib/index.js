'use strict';
// Loads the native add-on built into build/Release by `npm install`.
const path = require('node:path');

const addonPath = path.join(__dirname, '..', 'build', 'Release', 'quarnel.node');
let addon;
try {
  addon = require(addonPath);
} catch (err) {
  const e = new Error(
    `quarnel: the native add-on could not be loaded from ${addonPath}. ` +
      'Run `npm install` (or `npm run build`) in the quarnel package to build it.',
  );
  e.cause = err;
  throw e;
}

module.exports = addon;
