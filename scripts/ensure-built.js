#!/usr/bin/env node
// Makes a fresh clone usable for the README's commands (npm test, npm run
// demo): installs the developer tools of scripts/bootstrap.sh (system
// packages) and the npm dependencies (whose install step builds the add-on)
// when they are missing, and builds the add-on when it is missing.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '..');

function ensureBuilt() {
  const boot = spawnSync('bash', [path.join(root, 'scripts', 'bootstrap.sh')], { cwd: root, stdio: 'inherit' });
  if (boot.error || boot.status !== 0) process.exit(boot.status || 1);
  const needed = ['cmake-js', 'node-gyp-build'];
  if (!needed.every((m) => fs.existsSync(path.join(root, 'node_modules', m)))) {
    const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
    const r = spawnSync(npm, ['install', '--no-audit', '--no-fund'], { cwd: root, stdio: 'inherit' });
    if (r.status !== 0) process.exit(r.status || 1);
  }
  if (!fs.existsSync(path.join(root, 'build', 'Release', 'quarnel.node'))) {
    require('./build.js').build();
  }
}

module.exports = { ensureBuilt };

if (require.main === module) ensureBuilt();
