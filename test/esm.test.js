'use strict';
// The ES module entry beside require, both through the package's exports map.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

test('import and require give the same add-on and the same names', async () => {
  const cjs = require('quarnel');
  const esm = await import('quarnel');
  assert.equal(esm.default, cjs);
  for (const name of Object.keys(cjs)) {
    assert.ok(name in esm, `ES module export ${name}`);
    assert.equal(esm[name], cjs[name], name);
  }
  assert.equal(cjs, require('../lib'));
});

test('a module with static imports indexes and searches', () => {
  const out = execFileSync(process.execPath, [path.join(__dirname, 'fixtures', 'esm-search.mjs')], { encoding: 'utf8' });
  assert.deepEqual(JSON.parse(out), { titles: ['old sea'], sameModule: true });
});
