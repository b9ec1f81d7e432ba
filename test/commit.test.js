'use strict';
// What a commit guarantees: it publishes its operations or none of them (a
// failed one kills the writer until rollback, so a retry never duplicates);
// a merge failing in the background is reported apart, not as a commit's
// failure; and the readers of this process see a commit when it returns.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir } = require('./helpers.js');
const { Index, SchemaBuilder, Query } = require('../lib');

function idSchema() {
  return new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addUnsignedField('id', { indexed: true, fast: true, stored: true })
    .build();
}

// The ids of the committed documents, in order (repeats kept).
function committedIds(dir) {
  const index = Index.open(dir);
  index.reload();
  const searcher = index.searcher();
  const { hits } = searcher.search(Query.allQuery(), 10_000, false);
  return hits.map((h) => Number(searcher.doc(h.docAddress).toDict().id[0])).sort((a, b) => a - b);
}

// How many committed documents hold each of `ids`, and how many there are
// in all (without reading stored documents).
function idCounts(dir, ids) {
  const index = Index.open(dir);
  index.reload();
  const searcher = index.searcher();
  const counts = ids.map((id) => searcher.search(Query.termQuery(index.schema, 'id', id), 1).count);
  return { counts, total: searcher.numDocs };
}

function docs(ids) {
  return ids.map((id) => ({ title: `document ${id}`, id }));
}

function segmentFiles(dir) {
  const meta = JSON.parse(fs.readFileSync(path.join(dir, 'meta.json'), 'utf8'));
  return meta.segments.map((s) => s.segment_id.replace(/-/g, ''));
}

test('a failed commit publishes nothing, ever; after rollback the same operations go in once', () => {
  const dir = tempDir('commit');
  const index = new Index(idSchema(), dir);
  const writer = index.writer(15_000_000, 1);
  writer.addDocuments(docs([0, 1, 2, 3]));
  writer.commit();
  const [segment] = segmentFiles(dir);
  const send = () => {
    writer.addDocuments(docs([4]));
    const deleted = writer.deleteDocumentsByTerm('id', 1);
    writer.addDocuments(docs([5]));
    return deleted;
  };
  // The commit (the next opstamp after the last add) writes the delete file
  // of the first segment under its own opstamp: a folder in its place makes
  // that write fail.
  const blocker = path.join(dir, `${segment}.${send() + 2n}.del`);
  fs.mkdirSync(blocker);
  let failure;
  assert.throws(() => writer.commit(), (e) => {
    failure = e;
    return e.code === 'GenericFailure' && e.message.includes(path.basename(blocker));
  });
  fs.rmdirSync(blocker);
  assert.deepEqual(committedIds(dir), [0, 1, 2, 3]);
  // Nothing of the failed commit can come in later: every call but rollback
  // reports its failure.
  assert.throws(() => writer.commit(), { message: failure.message });
  assert.throws(() => writer.addDocuments(docs([6])), { message: failure.message });
  assert.deepEqual(committedIds(dir), [0, 1, 2, 3]);
  assert.equal(writer.rollback(), writer.commitOpstamp);
  writer.commit();
  assert.deepEqual(committedIds(dir), [0, 1, 2, 3]);
  send();
  writer.commit();
  assert.deepEqual(committedIds(dir), [0, 2, 3, 4, 5]);
  writer.waitMergingThreads();
});

test('a merge that fails in the background is reported apart and the commits go on', async () => {
  const dir = tempDir('commit');
  const index = new Index(idSchema(), dir);
  const writer = index.writer(15_000_000, 1);
  for (let i = 0; i < 7; i++) {
    writer.addDocuments(docs([1000 + i]));
    writer.commit();
  }
  assert.equal(writer.backgroundError, null);
  const store = `${segmentFiles(dir)[0]}.store`;
  const bytes = fs.readFileSync(path.join(dir, store));
  bytes[1] ^= 0xff; // in the body, which the file's checksum covers
  fs.writeFileSync(path.join(dir, store), bytes);
  // The eighth segment makes the merge policy merge all eight.
  writer.addDocuments(docs([1007]));
  writer.commit();
  for (let i = 0; i < 250 && writer.backgroundError === null; i++) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const message = `Data corrupted: 'Checksum mismatch in file ${store}'`;
  assert.ok(writer.backgroundError instanceof Error);
  assert.equal(writer.backgroundError.message, message);
  assert.equal(writer.backgroundError.code, 'GenericFailure');

  const ids = Array.from({ length: 500 }, (_, i) => i);
  writer.addDocuments(docs(ids));
  writer.commit();
  await writer.commitAsync();
  const all = [...ids, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007];
  assert.deepEqual(idCounts(dir, all), { counts: all.map(() => 1), total: all.length });
  assert.equal(segmentFiles(dir).length, 9); // the merge's sources stay listed
  assert.equal(writer.backgroundError.message, message);
  assert.throws(() => writer.waitMergingThreads(), { message, code: 'GenericFailure' });
});

test("this process's readers see a commit of this process the moment it returns", async () => {
  const dir = tempDir('commit');
  const index = new Index(idSchema(), dir);
  index.configReader('commit');
  const other = Index.open(dir); // another index object over the same folder
  const writer = index.writer(15_000_000, 1);
  // The watcher polls meta.json every 500 ms: each round, checked at once,
  // would all but surely miss some of these commits.
  for (let round = 1; round <= 8; round++) {
    writer.addDocuments(docs([round]));
    if (round % 2) writer.commit();
    else await writer.commitAsync();
    for (const reader of [index, other]) {
      const searcher = reader.searcher();
      assert.equal(searcher.numDocs, round, `round ${round}`);
      assert.equal(searcher.search(Query.termQuery(reader.schema, 'id', round), 1).count, 1);
    }
  }
  writer.waitMergingThreads();
});
