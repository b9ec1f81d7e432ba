'use strict';
// Loads the native add-on through node-gyp-build, which looks first in
// build/Release (a development build, or one the install step compiled
// because no prebuilt binary matched this machine) and then in
// prebuilds/<platform>-<arch>/ (the binaries shipped in the npm package).
const path = require('node:path');

const root = path.join(__dirname, '..');
let addon;
try {
  addon = require('node-gyp-build')(root);
} catch (err) {
  const e = new Error(
    `quarnel: the native add-on could not be loaded (${err.message.split('\n')[0]}). ` +
      'Run `npm install` (or `npm run build`) in the quarnel package to build it.',
  );
  e.cause = err;
  throw e;
}

module.exports = addon;
