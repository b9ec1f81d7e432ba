#!/usr/bin/env node
// The quarnel command line: index JSON lines into a folder, search it,
// aggregate over it and describe it. Every error prints one line on stderr
// and exits with status 1.
'use strict';
const { run } = require('../lib/cli');

run(process.argv.slice(2)).then(
  (code) => {
    process.exitCode = code;
  },
  (err) => {
    process.stderr.write(`quarnel: ${oneLine(err)}\n`);
    process.exitCode = 1;
  },
);

function oneLine(err) {
  const message = err && err.message ? err.message : String(err);
  return message.split('\n')[0];
}
