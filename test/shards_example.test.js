'use strict';
// The shards example: a coordinator and shard processes over HTTP give what
// one index holding every record gives.
const test = require('node:test');
const assert = require('node:assert/strict');
const quarnel = require('../lib');
const { schema, startShards, search } = require('../examples/shards.js');

const WORDS = ['tool', 'library', 'python', 'server', 'daemon', 'font', 'command', 'line', 'data', 'files'];

function records(count) {
  let s = 7;
  const r = () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
  return Array.from({ length: count }, (_, i) => ({
    name: `pkg${i}`,
    section: ['libs', 'utils', 'devel', 'python'][Math.floor(r() * r() * 4)],
    size: Math.floor(r() * 5000),
    description: Array.from({ length: 3 + Math.floor(r() * 10) }, () => WORDS[Math.floor(r() * r() * WORDS.length)]).join(' '),
  }));
}

test('three shard processes answer as one index', async () => {
  const recs = records(300);
  const index = new quarnel.Index(schema());
  const writer = index.writer(50_000_000, 1);
  for (const r of recs) {
    const d = new quarnel.Document();
    d.addText('name', r.name);
    d.addText('section', r.section);
    d.addUnsigned('size', r.size);
    d.addText('description', r.description);
    writer.addDocument(d);
  }
  writer.commit();
  index.reload();
  const single = index.searcher();
  const { ports, stop } = await startShards(recs, 3);
  try {
    const aggs = { sections: { terms: { field: 'section' } }, sizes: { stats: { field: 'size' } } };
    for (const q of ['library', 'python OR server', '"command line"', 'size:[100 TO 2000] AND tool']) {
      const got = await search(ports, q, { limit: 5, offset: 1, aggs });
      const query = index.parseQuery(q, ['name', 'description']);
      const want = single.search(query, 5, true, null, 1);
      assert.ok(want.count > 0, q);
      assert.equal(got.count, want.count, q);
      assert.deepEqual(got.hits.map((h) => h.score), want.hits.map((h) => h.score), q);
      // Equal scores may come in another order: compare the names per score.
      const names = (hits) => hits.map((h) => `${h.score} ${h.name}`).sort();
      const wantDocs = single.docs(want.hits.map((h) => h.docAddress));
      const boundary = (hits) => new Set([hits[0]?.score, hits[hits.length - 1]?.score]);
      const inner = (list, hits) => list.filter((_, i) => !boundary(hits).has(hits[i].score));
      assert.deepEqual(
        names(inner(got.hits.map((h) => ({ score: h.score, name: h.doc.name[0] })), got.hits)),
        names(inner(want.hits.map((h, i) => ({ score: h.score, name: wantDocs[i].toDict().name[0] })), want.hits)), q);
      assert.deepEqual(got.aggregations, single.aggregateObject(query, aggs), q);
    }
  } finally {
    await stop();
  }
});
