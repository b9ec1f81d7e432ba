#!/usr/bin/env node
// The package's install step: uses a prebuilt add-on from prebuilds/ when
// one matches this machine and loads, and builds from source otherwise
// (which needs the system packages of scripts/bootstrap.sh).
'use strict';
const path = require('node:path');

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

const prebuilt = matchingPrebuild();
if (prebuilt) {
  console.log(`quarnel: using the prebuilt add-on ${path.relative(root, prebuilt)}`);
} else {
  require('./build.js').build();
}
