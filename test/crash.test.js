'use strict';
// A process that indexes and commits in a loop is killed with SIGKILL at
// random moments; every time, the index must open with exactly the documents
// of a completed commit (whole batches, none torn), at least the last one the
// child reported, and a new writer must be able to continue.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { removeDir } = require('./fixtures/remove-dir.js');
const q = require('../lib');

const PER_BATCH = 50;
const ROUNDS = 30;

function runAndKill(dir, delayMs) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(__dirname, 'fixtures', 'commit-loop.js'), dir, String(PER_BATCH)],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), delayMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      if (signal !== 'SIGKILL') {
        reject(new Error(`child ended by itself (code ${code}): ${err}`));
        return;
      }
      const reported = [...out.matchAll(/committed (\d+)/g)].map((m) => Number(m[1]));
      resolve(reported.length ? Math.max(...reported) : -1);
    });
  });
}

test('SIGKILL during indexing never leaves a torn commit', { timeout: 300_000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarnel-crash-'));
  try {
    // The index exists before the first child starts (with the child's
    // schema), so that a kill during the child's start-up, which can take
    // longer than the shortest delay on a busy machine, finds one.
    new q.Index(new q.SchemaBuilder()
      .addUnsignedField('batch', { indexed: true, fast: true, stored: true })
      .addTextField('body', { stored: true })
      .build(), dir);
    let lastReported = -1;
    for (let round = 0; round < ROUNDS; round++) {
      // Kill after the child had time to load and commit a few batches.
      const reported = await runAndKill(dir, 150 + Math.floor(Math.random() * 400));
      lastReported = Math.max(lastReported, reported);
      // On a busy machine the first child may die before it has created the
      // index at all: nothing was committed, so there is nothing to check.
      if (lastReported < 0 && !q.Index.exists(dir)) continue;
      assert.ok(q.Index.exists(dir), `round ${round}: the index is not recognised`);
      const index = q.Index.open(dir);
      // A manual reader: nothing in this process follows the child's commits
      // (a following reader could still be reloading while the folder is removed).
      index.configReader('manual');
      index.reload();
      const searcher = index.searcher();
      const numDocs = searcher.numDocs;
      assert.equal(numDocs % PER_BATCH, 0, `round ${round}: ${numDocs} documents is not whole batches`);
      const batches = numDocs / PER_BATCH;
      assert.ok(batches >= lastReported + 1,
        `round ${round}: ${batches} batches but the child reported committing batch ${lastReported}`);
      // Every committed batch is complete.
      for (let b = 0; b < batches; b += Math.max(1, Math.floor(batches / 5))) {
        assert.equal(searcher.docFreq('batch', b), PER_BATCH, `round ${round}: batch ${b}`);
      }
      assert.equal(searcher.docFreq('batch', batches), 0, `round ${round}: a torn batch is visible`);
    }
    assert.ok(lastReported >= 0, 'the child never managed to commit');
  } finally {
    removeDir(dir);
  }
});
