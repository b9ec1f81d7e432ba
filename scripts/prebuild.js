#!/usr/bin/env node
// Builds the add-on and copies it to prebuilds/<platform>-<arch>/ under the
// name node-gyp-build matches: any Node.js with Node-API 8 on a machine with
// the same C library. `npm pack` ships that folder, so an install on a
// matching machine needs no compiler.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { build, root } = require('./build.js');

function prebuildName() {
  const libc = process.report?.getReport?.().header?.glibcVersionRuntime ? 'glibc' : 'musl';
  return { dir: `${os.platform()}-${os.arch()}`, file: `quarnel.napi.${libc}.node` };
}

// Copies the built add-on into prebuilds/; returns the file written.
function writePrebuild() {
  const { dir, file } = prebuildName();
  const outDir = path.join(root, 'prebuilds', dir);
  fs.mkdirSync(outDir, { recursive: true });
  const target = path.join(outDir, file);
  fs.copyFileSync(path.join(root, 'build', 'Release', 'quarnel.node'), target);
  return target;
}

function prebuild() {
  build();
  const target = writePrebuild();
  console.log(`quarnel: wrote ${path.relative(root, target)}`);
  return target;
}

module.exports = { prebuild, prebuildName, writePrebuild };

if (require.main === module) prebuild();
