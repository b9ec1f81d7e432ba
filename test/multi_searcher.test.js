'use strict';
// MultiSearcher: several indexes searched as one. Every check compares the
// MultiSearcher over k indexes with one index holding the same documents
// (same deletes): BM25 statistics, hits, scores, counts and aggregations
// must agree.
const test = require('node:test');
const assert = require('node:assert/strict');
const {
  Index, SchemaBuilder, Document, Query, MultiSearcher, Occur, FieldType, Order, SnippetGenerator,
} = require('../lib');

function schema() {
  return new SchemaBuilder()
    .addTextField('body', { stored: true })
    .addTextField('title', { stored: true })
    .addTextField('tag', { tokenizerName: 'raw', fast: true, stored: true })
    .addIntegerField('n', { fast: true, indexed: true, stored: true })
    .addFloatField('x', { fast: true })
    .addUnsignedField('id', { indexed: true, fast: true, stored: true })
    .build();
}

// Small deterministic pseudo-random numbers.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const WORDS = ['apple', 'banana', 'cherry', 'date', 'elder', 'fig', 'grape', 'honey', 'kiwi', 'lemon',
  'mango', 'nut', 'olive', 'peach', 'pear', 'plum', 'quince', 'rasp', 'straw', 'tomato'];

// Random documents: skewed word choice, missing and multi-valued fields.
function makeDocs(r, count) {
  const pick = () => WORDS[Math.floor(r() * r() * WORDS.length)];
  const docs = [];
  for (let id = 0; id < count; id++) {
    const d = { id, body: [], title: null, tags: [], ns: [], xs: [] };
    const len = 1 + Math.floor(r() * 12);
    for (let k = 0; k < len; k++) d.body.push(pick());
    if (r() < 0.7) d.title = `${pick()} ${pick()}`;
    const nt = Math.floor(r() * 3);
    for (let k = 0; k < nt; k++) d.tags.push(`t${Math.floor(r() * 12)}`);
    const nn = r() < 0.2 ? 0 : r() < 0.25 ? 2 : 1;
    for (let k = 0; k < nn; k++) d.ns.push(Math.floor(r() * 400) - 100);
    // Quarters: sums stay exact whatever the order of addition.
    if (r() < 0.8) d.xs.push(Math.round(r() * 400) / 4);
    docs.push(d);
  }
  return docs;
}

function toDocument(d) {
  const doc = new Document();
  doc.addText('body', d.body.join(' '));
  if (d.title !== null) doc.addText('title', d.title);
  for (const t of d.tags) doc.addText('tag', t);
  for (const n of d.ns) doc.addInteger('n', n);
  for (const x of d.xs) doc.addFloat('x', x);
  doc.addUnsigned('id', d.id);
  return doc;
}

// An index of `docs` committed in `segments` parts (fewer than the merge
// policy's 8, so no merge purges deleted documents), then `deleted` removed.
function buildIndex(sch, docs, segments, deleted) {
  const index = new Index(sch);
  const writer = index.writer(15_000_000, 1);
  const per = Math.max(1, Math.ceil(docs.length / segments));
  docs.forEach((d, i) => {
    writer.addDocument(toDocument(d));
    if ((i + 1) % per === 0) writer.commit();
  });
  writer.commit();
  for (const d of docs) if (deleted.has(d.id)) writer.deleteDocumentsByTerm('id', d.id);
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  return index;
}

// A random split of random documents over k indexes, and one index holding
// them all (the same deletes in both).
function fixture(seed, k) {
  const r = rng(seed);
  const sch = schema();
  const docs = makeDocs(r, 150 + Math.floor(r() * 250));
  const deleted = new Set(docs.filter(() => r() < 0.1).map((d) => d.id));
  const parts = Array.from({ length: k }, () => []);
  for (const d of docs) parts[Math.floor(r() * k)].push(d);
  const shards = parts.map((p) => buildIndex(sch, p, 1 + Math.floor(r() * 4), deleted));
  const whole = buildIndex(sch, docs, 1 + Math.floor(r() * 4), deleted);
  const shardSearchers = shards.map((s) => s.searcher());
  const multi = new MultiSearcher(shardSearchers);
  return { r, sch, docs, deleted, shards, shardSearchers, whole, single: whole.searcher(), multi };
}

// Bytes as a service would move them (base64 there and back).
const transport = (bytes) => Buffer.from(Buffer.from(bytes).toString('base64'), 'base64');

const closeScore = (a, b) => Math.abs(a - b) <= 1e-6 * Math.max(Math.abs(a), Math.abs(b), 1e-30);

// Aggregation results equal key for key; numbers equal up to a relative
// 1e-12, since extended statistics join their segments' partial sums of
// squared deviations in segment order, and other segments round otherwise
// in the last bit.
function assertAggsClose(actual, expected, what, path = '') {
  if (typeof expected === 'number' && typeof actual === 'number') {
    const ok = actual === expected ||
      Math.abs(actual - expected) <= 1e-12 * Math.max(Math.abs(actual), Math.abs(expected));
    assert.ok(ok, `${what}: ${path} is ${actual}, expected ${expected}`);
    return;
  }
  if (expected === null || typeof expected !== 'object') {
    assert.deepEqual(actual, expected, `${what}: ${path}`);
    return;
  }
  assert.ok(actual !== null && typeof actual === 'object', `${what}: ${path} is not an object`);
  assert.deepEqual(Object.keys(actual).sort(), Object.keys(expected).sort(), `${what}: keys of ${path}`);
  for (const k of Object.keys(expected)) assertAggsClose(actual[k], expected[k], what, `${path}.${k}`);
}

// Hits as (value, id) with the id read from the stored document.
function idsOf(searcher, hits) {
  const docs = searcher.docs(hits.map((h) => h.docAddress));
  return hits.map((h, i) => ({ value: h.score ?? h.order, id: Number(docs[i].toDict().id[0]) }));
}

// Same values in the same order; the same documents within each group of
// equal values (ties are ordered by address, which the layout decides), the
// groups cut by the page's edges excepted.
function assertSameHits(single, multi, what, whole = false) {
  assert.equal(multi.length, single.length, `${what}: number of hits`);
  for (let i = 0; i < single.length; i++) {
    assert.ok(closeScore(single[i].value, multi[i].value), `${what}: hit ${i}: ${single[i].value} vs ${multi[i].value}`);
  }
  const groups = (hits) => {
    const out = [];
    for (const h of hits) {
      if (out.length && closeScore(out[out.length - 1].value, h.value)) out[out.length - 1].ids.push(h.id);
      else out.push({ value: h.value, ids: [h.id] });
    }
    return out;
  };
  const gs = groups(single);
  const gm = groups(multi);
  assert.equal(gm.length, gs.length, what);
  for (let g = whole ? 0 : 1; g < gs.length - (whole ? 0 : 1); g++) {
    assert.deepEqual([...gm[g].ids].sort((a, b) => a - b), [...gs[g].ids].sort((a, b) => a - b), `${what}: group ${g}`);
  }
}

function queries(f) {
  const { r, sch, whole } = f;
  const w = () => WORDS[Math.floor(r() * r() * WORDS.length)];
  const lo = Math.floor(r() * 300) - 100;
  return [
    ['term', Query.termQuery(sch, 'body', w())],
    ['term title', Query.termQuery(sch, 'title', w())],
    ['boolean', Query.booleanQuery([
      { occur: Occur.Should, query: Query.termQuery(sch, 'body', w()) },
      { occur: Occur.Should, query: Query.termQuery(sch, 'title', w()) },
      { occur: Occur.MustNot, query: Query.termQuery(sch, 'body', w()) },
    ])],
    ['boolean must', Query.booleanQuery([
      { occur: Occur.Must, query: Query.termQuery(sch, 'body', w()) },
      { occur: Occur.Should, query: Query.termQuery(sch, 'body', w()) },
    ])],
    ['phrase', Query.phraseQuery(sch, 'body', [w(), w()], Math.floor(r() * 2))],
    ['fuzzy', Query.fuzzyTermQuery(sch, 'body', `${w()}x`, 1)],
    ['range', Query.rangeQuery(sch, 'n', FieldType.I64, lo, lo + 120)],
    ['query language', whole.parseQuery(`${w()} OR (title:${w()} AND -${w()}) OR "${w()} ${w()}"~1 OR n:[${lo} TO ${lo + 50}]`, ['body', 'title'])],
    ['all', Query.allQuery()],
  ];
}

test('randomized: over 1 to 8 indexes, every query gives what one index holding everything gives', () => {
  for (let seed = 1; seed <= 10; seed++) {
    const k = 1 + ((seed * 5) % 8);
    const f = fixture(seed, k);
    const { r, single, multi } = f;
    assert.equal(multi.numIndexes, k);
    assert.equal(multi.numDocs, single.numDocs);
    for (const word of WORDS.slice(0, 6)) {
      assert.equal(multi.docFreq('body', word), single.docFreq('body', word), `docFreq ${word}`);
    }
    for (const [name, q] of queries(f)) {
      const what = `seed ${seed}, ${k} indexes, ${name}`;
      // Whole result: every group of equal scores holds the same documents.
      const all = single.search(q, 1000);
      const allMulti = multi.search(q, 1000);
      assert.equal(allMulti.count, all.count, `${what}: count`);
      const a = idsOf(single, all.hits);
      const b = idsOf(multi, allMulti.hits);
      assertSameHits(a, b, what, true);
      assert.deepEqual(new Set(b.map((h) => h.id)), new Set(a.map((h) => h.id)), `${what}: matching documents`);
      // A page.
      const limit = 1 + Math.floor(r() * 8);
      const offset = Math.floor(r() * 5);
      const page = multi.search(q, limit, true, null, offset);
      assert.equal(page.count, all.count);
      assertSameHits(idsOf(single, single.search(q, limit, true, null, offset).hits), idsOf(multi, page.hits), `${what}: page`);
      // Through bytes, as shards in other processes would exchange them.
      const stats = MultiSearcher.combineStatistics(f.shardSearchers.map((s) => transport(MultiSearcher.shardStatistics(s, q))));
      const partials = f.shardSearchers.map((s) => transport(MultiSearcher.shardSearch(s, q, transport(stats), limit, offset)));
      const merged = MultiSearcher.mergeShardResults(partials, limit, offset);
      assert.equal(merged.count, all.count, `${what}: count through bytes`);
      const mergedIds = merged.hits.map((h) => ({
        value: h.score, id: Number(f.shardSearchers[h.docAddress.index].doc(h.docAddress).toDict().id[0]),
      }));
      assertSameHits(idsOf(single, single.search(q, limit, true, null, offset).hits), mergedIds, `${what}: through bytes`);
      assert.deepEqual(merged.hits.map((h) => h.score), page.hits.map((h) => h.score));
      // By a fast field, both orders, without counting.
      for (const order of [Order.Desc, Order.Asc]) {
        const s = single.search(q, limit, false, 'n', offset, order);
        const m = multi.search(q, limit, false, 'n', offset, order);
        assert.equal(m.count, undefined);
        assertSameHits(idsOf(single, s.hits), idsOf(multi, m.hits), `${what}: by n ${order}`);
      }
      // By a text fast field: ordinals are per segment, terms decide across
      // indexes. A hit's key is its document's first tag.
      const firstTags = (searcher, hits) => searcher.docs(hits.map((h) => h.docAddress))
        .map((d) => (d.toDict().tag ?? [null])[0]);
      for (const order of [Order.Desc, Order.Asc]) {
        const s = single.search(q, 1000, false, 'tag', 0, order);
        const m = multi.search(q, 1000, false, 'tag', 0, order);
        assert.deepEqual(firstTags(multi, m.hits), firstTags(single, s.hits), `${what}: by tag ${order}`);
      }
      // Aggregations: partial results merged exactly.
      const req = {
        tags: { terms: { field: 'tag', size: 100 }, aggs: { xs: { stats: { field: 'x' } } } },
        hist: { histogram: { field: 'n', interval: 50 }, aggs: { avg_x: { avg: { field: 'x' } } } },
        ext: { extended_stats: { field: 'x' } },
        card: { cardinality: { field: 'tag' } },
        pct: { percentiles: { field: 'n', percents: [5, 50, 95] } },
        ranges: { range: { field: 'x', ranges: [{ to: 20 }, { from: 20, to: 60 }, { from: 60 }] } },
        vc: { value_count: { field: 'n' } },
      };
      const expectedAggs = single.aggregateObject(q, req);
      assertAggsClose(multi.aggregateObject(q, req), expectedAggs, `${what}: aggregations`);
      const partialAggs = f.shardSearchers.map((s) => transport(MultiSearcher.shardAggregate(s, q, req)));
      assertAggsClose(MultiSearcher.mergeShardAggregations(f.sch, req, partialAggs), expectedAggs,
        `${what}: aggregations through bytes`);
    }
  }
});

test('the async twins equal the synchronous calls; explain and snippets use the statistics of all indexes', async () => {
  const f = fixture(77, 4);
  const { sch, single, multi } = f;
  const q = Query.booleanQuery([
    { occur: Occur.Should, query: Query.termQuery(sch, 'body', 'apple') },
    { occur: Occur.Should, query: Query.termQuery(sch, 'body', 'cherry') },
  ]);
  const sync = multi.search(q, 7, true, null, 2);
  assert.deepEqual(await multi.searchAsync(q, 7, true, null, 2), sync);
  // The options object of Searcher.search, here too.
  assert.deepEqual(multi.search(q, { limit: 7, offset: 2 }), sync);
  assert.deepEqual(await multi.searchAsync(q, { limit: 7, offset: 2, count: true }), sync);
  assert.throws(() => multi.search(q, { limits: 7 }), { code: 'InvalidArg' });
  // A limit of 0: the count alone, as from one Searcher.
  assert.deepEqual(multi.search(q, 0), { hits: [], count: sync.count });
  assert.deepEqual(await multi.searchAsync(q, 5, true, 'n'), multi.search(q, 5, true, 'n'));
  const req = { t: { terms: { field: 'tag' } } };
  assert.equal(await multi.aggregateAsync(q, req), multi.aggregate(q, req));
  assert.deepEqual(await multi.aggregateObjectAsync(q, req), multi.aggregateObject(q, req));
  const addresses = sync.hits.map((h) => h.docAddress);
  const docs = multi.docs(addresses).map((d) => d.toDict());
  assert.deepEqual((await multi.docsAsync(addresses)).map((d) => d.toDict()), docs);
  assert.deepEqual(docs, addresses.map((a) => multi.doc(a).toDict()));
  // Hits of several indexes come back (4 indexes of a few hundred documents).
  assert.ok(new Set(multi.search(q, 50).hits.map((h) => h.docAddress.index)).size > 1);

  const singleHits = single.search(q, 1000).hits;
  const singleIds = new Map(idsOf(single, singleHits).map((h, i) => [h.id, singleHits[i].docAddress]));
  const genSingle = SnippetGenerator.create(single, q, sch, 'body');
  const genMulti = SnippetGenerator.create(multi, q, sch, 'body');
  for (const hit of sync.hits) {
    const id = Number(multi.doc(hit.docAddress).toDict().id[0]);
    const other = singleIds.get(id);
    const e = q.explain(multi, hit.docAddress);
    assert.ok(closeScore(e.value(), hit.score), `explain ${e.value()} vs ${hit.score}`);
    assert.equal(multi.explain(q, hit.docAddress).toJSON(), q.explain(single, other).toJSON());
    const sm = genMulti.snippetFromAddress(hit.docAddress);
    const ss = genSingle.snippetFromAddress(other);
    assert.equal(sm.toHtml(), ss.toHtml());
    assert.deepEqual(sm.highlighted(), ss.highlighted());
  }
});

test('construction and addresses are checked', () => {
  const sch = schema();
  const a = buildIndex(sch, makeDocs(rng(5), 20), 2, new Set());
  const other = new Index(new SchemaBuilder().addTextField('body').build());
  const cases = [
    [() => new MultiSearcher([]), /at least one searcher/],
    [() => new MultiSearcher([a.searcher(), other.searcher()]), /Searcher 1 has a different schema/],
    [() => new MultiSearcher([a.searcher(), {}]), /Failed to recover `Searcher` type/],
    [() => new MultiSearcher('nope'), /not an array/],
  ];
  for (const [fn, message] of cases) assert.throws(fn, message);

  const m = MultiSearcher.of(a.searcher(), a.searcher());
  assert.equal(m.numIndexes, 2);
  assert.equal(m.numDocs, 40);
  assert.equal(m.numSegments, 2 * a.searcher().numSegments);
  const bad = [
    [{ index: 2, segmentOrd: 0, doc: 0 }, /Index 2 is out of range/],
    [{ index: 0, segmentOrd: 9, doc: 0 }, /Segment ordinal 9 is out of range/],
    [{ index: 1, segmentOrd: 0, doc: 100000 }, /Failed to lookup Doc #100000/],
    [{ segmentOrd: 0, doc: 0 }, /Missing field `index`/],
    [{ index: -1, segmentOrd: 0, doc: 0 }, /must be an integer/],
  ];
  for (const [address, message] of bad) {
    assert.throws(() => m.doc(address), message);
    assert.throws(() => m.docs([{ index: 0, segmentOrd: 0, doc: 0 }, address]), message);
  }
  assert.throws(() => m.search(Query.allQuery(), -1), /`limit` must be an integer from 0 to 4294967295/);
  assert.throws(() => m.search(Query.allQuery(), 10, true, 'body'), /Fast field not available/);
  assert.throws(() => m.aggregate(Query.allQuery(), '{not json'), /Invalid aggregation JSON/);

  // The bytes of the two steps are checked.
  const s = a.searcher();
  const q = Query.termQuery(sch, 'body', 'apple');
  const stats = MultiSearcher.shardStatistics(s, q);
  const partial = MultiSearcher.shardSearch(s, q, stats, 3, 0, false);
  assert.equal(MultiSearcher.mergeShardResults([partial]).count, undefined);
  const malformed = [new Uint8Array(0), new Uint8Array([1, 2, 3, 4, 5]), stats.subarray(0, stats.length - 1),
    Uint8Array.from([...stats, 0])];
  for (const bytes of malformed) {
    assert.throws(() => MultiSearcher.combineStatistics([bytes]), /Malformed query statistics bytes/);
    assert.throws(() => MultiSearcher.shardSearch(s, q, bytes), /Malformed query statistics bytes/);
  }
  assert.throws(() => MultiSearcher.mergeShardResults([stats]), /Malformed shard result bytes/);
  assert.throws(() => MultiSearcher.mergeShardResults([partial.subarray(0, partial.length - 1)]), /Malformed shard result bytes/);
  // Statistics of another query lack this query's terms.
  const otherStats = MultiSearcher.shardStatistics(s, Query.termQuery(sch, 'body', 'banana'));
  assert.throws(() => MultiSearcher.shardSearch(s, q, otherStats), /The statistics lack the document frequency/);
  assert.throws(() => MultiSearcher.shardSearch(s, q, stats, 0), /Limit must be strictly greater than 0/);
  const req = { t: { terms: { field: 'tag' }, aggs: { p: { percentiles: { field: 'n' } }, c: { cardinality: { field: 'tag' } } } } };
  const aggBytes = MultiSearcher.shardAggregate(s, Query.allQuery(), req);
  assert.deepEqual(MultiSearcher.mergeShardAggregations(sch, req, [aggBytes]), s.aggregateObject(Query.allQuery(), req));
  const cut = [new Uint8Array(0), aggBytes.subarray(0, aggBytes.length - 1), Uint8Array.from([...aggBytes, 7]), stats];
  for (const bytes of cut) {
    assert.throws(() => MultiSearcher.mergeShardAggregations(sch, req, [bytes]), /Malformed aggregation result bytes/);
  }
  // Every byte changed in turn: an error or a result, never a crash.
  for (let i = 4; i < Math.min(aggBytes.length, 400); i++) {
    const forged = Uint8Array.from(aggBytes);
    forged[i] ^= 0xa5;
    try { MultiSearcher.mergeShardAggregations(sch, req, [forged]); } catch (e) { assert.ok(e.code, e.message); }
  }
  // The partial result of another request does not merge.
  const avg = MultiSearcher.shardAggregate(s, Query.allQuery(), { t: { avg: { field: 'n' } } });
  assert.throws(() => MultiSearcher.mergeShardAggregations(sch, req, [avg]), /mismatch/);
});
