'use strict';
// Long-running use of one index: a writer that commits, deletes and rolls
// back while merges run must never lose a committed document; readers that
// follow it must not pile up the maps of deleted files; a failing worker is
// reported with its own error by every later call.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { tempDir } = require('./helpers.js');
const { Index, SchemaBuilder, Document, Query } = require('../lib');

function batchSchema() {
  return new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addUnsignedField('batch', { indexed: true, fast: true })
    .build();
}

// A small deterministic generator, so a failing seed can be replayed.
function lcg(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1103515245) + 12345) >>> 0;
    return s >>> 8;
  };
}

// Rounds of 20 to 200 documents, a delete of an older batch every third
// round, a rollback instead of a commit every tenth; the event loop turns
// between rounds. A model tracks what each commit made durable.
async function commitLoop(seed, rounds) {
  const dir = tempDir('durable');
  const schema = batchSchema();
  const index = new Index(schema, dir);
  const writer = index.writer(40_000_000, 2);
  const rand = lcg(seed);
  const committed = new Map(); // batch -> number of live documents
  let id = 0;
  for (let k = 0; k < rounds; k++) {
    const n = 20 + (rand() % 181);
    for (let i = 0; i < n; i++) {
      writer.addJson(JSON.stringify({ title: `w${id % 50} doc`, batch: k }));
      id++;
    }
    const deleted = k % 3 === 0 && k >= 5 ? k - 5 : null;
    if (deleted !== null) writer.deleteDocumentsByTerm('batch', deleted);
    if (k % 10 === 9) {
      writer.rollback();
    } else {
      writer.commit();
      committed.set(k, n);
      if (deleted !== null) committed.set(deleted, 0);
    }
    await new Promise(setImmediate);
  }
  writer.waitMergingThreads();

  const reopened = Index.open(dir);
  const searcher = reopened.searcher();
  const expected = [...committed.values()].reduce((a, b) => a + b, 0);
  assert.equal(searcher.numDocs, expected, `seed ${seed}: documents after reopening`);
  for (const k of [0, 1, 9, Math.floor(rounds / 2), rounds - 1]) {
    const hits = searcher.search(Query.termQuery(schema, 'batch', k), 1, true);
    assert.equal(hits.count, committed.get(k) ?? 0, `seed ${seed}: batch ${k}`);
  }
}

test('commits survive deletes, rollbacks and merges running together', async () => {
  for (const seed of [1, 2, 3]) await commitLoop(seed, 150);
});

function deletedMaps() {
  return fs.readFileSync('/proc/self/maps', 'utf8').split('\n').filter((l) => l.endsWith('(deleted)')).length;
}

test('readers that follow a committing writer keep the map count flat',
  { skip: !fs.existsSync('/proc/self/maps') && 'needs /proc/self/maps' }, () => {
    const dir = tempDir('durable');
    const schema = new SchemaBuilder().addTextField('title', { stored: true }).build();
    const index = new Index(schema, dir);
    const reader = Index.open(dir);
    const writer = index.writer(40_000_000, 1);
    const counts = [];
    // One synchronous stretch: finalisers cannot run in it, so only the
    // release of collected searchers at the next reload keeps maps down.
    for (let k = 0; k < 300; k++) {
      for (let i = 0; i < 20; i++) writer.addDocument(Document.fromDict({ title: `w${i} doc ${k}` }, schema));
      writer.commit();
      reader.reload();
      assert.equal(reader.searcher().numDocs, 20 * (k + 1));
      if (k >= 100 && k % 20 === 0) counts.push(deletedMaps());
    }
    writer.waitMergingThreads();
    // Each segment is 6 files and each commit adds one: held until the end,
    // the snapshots would map 1,200 to 1,800 deleted files by the last
    // checks. Some stale snapshots may wait for the collector, not all.
    assert.ok(Math.max(...counts) < 600, `maps of deleted files: ${counts.join(', ')}`);
  });

test('a worker failure is what commit and every later call report', async () => {
  for (const waitMs of [0, 50]) {
    const schema = new SchemaBuilder().addTextField('t', { tokenizerName: 'not_registered' }).build();
    const index = new Index(schema);
    const writer = index.writer(15_000_000, 1);
    const doc = new Document();
    doc.addText('t', 'some words');
    writer.addDocument(doc);
    if (waitMs) await new Promise((r) => setTimeout(r, waitMs));
    const cause = "Schema error: 'Error getting tokenizer for field: t'";
    assert.throws(() => writer.commit(), { message: cause });
    assert.throws(() => writer.commit(), { message: cause });
    assert.throws(() => writer.addDocument(doc), { message: cause });
    assert.throws(() => writer.deleteDocumentsByTerm('t', 'x'), { message: cause });
    // A rollback starts afresh.
    writer.rollback();
  }
});
