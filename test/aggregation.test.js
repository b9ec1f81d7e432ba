'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { Index, SchemaBuilder, Document, Query } = require('../lib');
const { indexDocuments } = require('./helpers');

function throwsWith(fn, code, message) {
  assert.throws(fn, (e) => {
    assert.equal(e.code, code);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    return true;
  });
}

function schema() {
  return new SchemaBuilder()
    .addTextField('tag', { tokenizerName: 'raw', fast: true, stored: true })
    .addIntegerField('n', { fast: true, indexed: true })
    .addFloatField('x', { fast: true })
    .addDateField('when', { fast: true })
    .addUnsignedField('id', { indexed: true, fast: true })
    .addTextField('body')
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

// Documents over several commits (segments), some deleted, with missing and
// multi-valued values; returns the searcher and the live documents.
function corpus(seed, count = 400) {
  const sch = schema();
  const index = new Index(sch);
  const writer = index.writer(15_000_000, 1);
  const r = rng(seed);
  const docs = [];
  for (let i = 0; i < count; i++) {
    const d = { id: i, tags: [], ns: [], xs: [], when: Date.UTC(2024, 0, 1) + Math.floor(r() * 40) * 3_600_000 * 7 };
    const nt = Math.floor(r() * 3); // 0, 1 or 2 tags
    for (let k = 0; k < nt; k++) d.tags.push(`t${Math.floor(r() * r() * 30)}`);
    const nn = r() < 0.15 ? 0 : r() < 0.2 ? 2 : 1;
    for (let k = 0; k < nn; k++) d.ns.push(Math.floor(r() * 2000) - 500);
    if (r() < 0.8) d.xs.push(Math.round(r() * 1000) / 4);
    const doc = new Document();
    for (const t of d.tags) doc.addText('tag', t);
    for (const n of d.ns) doc.addInteger('n', n);
    for (const x of d.xs) doc.addFloat('x', x);
    doc.addDate('when', d.when);
    doc.addUnsigned('id', i);
    doc.addText('body', i % 3 === 0 ? 'fizz' : 'buzz');
    writer.addDocument(doc);
    docs.push(d);
    if (i % Math.ceil(count / 4) === Math.ceil(count / 4) - 1) writer.commit();
  }
  writer.commit();
  for (let i = 0; i < count; i += 11) writer.deleteDocumentsByTerm('id', i);
  writer.commit();
  index.reload();
  const live = docs.filter((d) => d.id % 11 !== 0);
  return { searcher: index.searcher(), live, schema: sch };
}

const count = (xs, f) => xs.reduce((a, d) => a + (f(d) ? 1 : 0), 0);
const uniq = (xs) => [...new Set(xs)];

test('randomized aggregations agree with a brute-force computation', () => {
  for (const seed of [1, 2, 3]) {
    const { searcher, live, schema: sch } = corpus(seed);
    assert.ok(searcher.numSegments >= 3);
    assert.equal(searcher.numDocs, live.length);
    const query = Query.termQuery(sch, 'body', 'buzz');
    const matched = live.filter((d) => d.id % 3 !== 0);
    const agg = (req) => searcher.aggregateObject(query, req);

    // Terms over a multi-valued text column, all buckets kept: exact. The
    // missing key equals a real term: the two add up.
    const terms = agg({ t: { terms: { field: 'tag', size: 1000, missing: 't1' }, aggs: { s: { sum: { field: 'n' } } } } }).t;
    const expected = new Map();
    for (const d of matched) {
      const keys = d.tags.length ? uniq(d.tags) : ['t1'];
      for (const k of keys) {
        const e = expected.get(k) ?? { count: 0, sum: 0, any: false };
        e.count += 1;
        for (const n of d.ns) { e.sum += n; e.any = true; }
        expected.set(k, e);
      }
    }
    assert.equal(terms.buckets.length, expected.size);
    assert.equal(terms.sum_other_doc_count, 0);
    for (const b of terms.buckets) {
      const e = expected.get(b.key);
      assert.equal(b.doc_count, e.count, `seed ${seed} tag ${b.key}`);
      assert.equal(b.s.value, e.any ? e.sum : null);
    }
    const order = [...terms.buckets].sort((a, b) => b.doc_count - a.doc_count || (a.key < b.key ? -1 : 1));
    assert.deepEqual(terms.buckets.map((b) => b.key), order.map((b) => b.key));

    // Top 5 with sum_other_doc_count.
    const top = agg({ t: { terms: { field: 'tag', size: 5, segment_size: 1000 } } }).t;
    const tagged = matched.reduce((a, d) => a + uniq(d.tags).length, 0);
    assert.equal(top.buckets.length, 5);
    assert.equal(top.sum_other_doc_count, tagged - top.buckets.reduce((a, b) => a + b.doc_count, 0));

    // Histogram with stats per bucket over a multi-valued integer column.
    const hist = agg({ h: { histogram: { field: 'n', interval: 100, offset: 7 }, aggs: { st: { stats: { field: 'x' } } } } }).h;
    const byPos = new Map();
    for (const d of matched) {
      for (const p of uniq(d.ns.map((n) => Math.floor((n - 7) / 100)))) {
        const e = byPos.get(p) ?? { count: 0, xs: [] };
        e.count += 1;
        e.xs.push(...d.xs);
        byPos.set(p, e);
      }
    }
    const positions = [...byPos.keys()].sort((a, b) => a - b);
    assert.equal(hist.buckets.length, positions[positions.length - 1] - positions[0] + 1, 'empty buckets filled');
    for (const b of hist.buckets) {
      const e = byPos.get(Math.round((b.key - 7) / 100)) ?? { count: 0, xs: [] };
      assert.equal(b.doc_count, e.count);
      assert.equal(b.st.count, e.xs.length);
      assert.equal(b.st.sum, e.xs.reduce((a, v) => a + v, 0));
      assert.equal(b.st.min, e.xs.length ? Math.min(...e.xs) : null);
      assert.equal(b.st.max, e.xs.length ? Math.max(...e.xs) : null);
    }

    // Ranges, date histogram, value count, min/max with missing.
    const ranges = agg({ r: { range: { field: 'x', ranges: [{ to: 50 }, { from: 50, to: 125.5 }, { from: 200 }] } } }).r;
    const inRange = (lo, hi) => count(matched, (d) => d.xs.some((x) => x >= lo && x < hi));
    assert.deepEqual(ranges.buckets.map((b) => b.doc_count), [inRange(-Infinity, 50), inRange(50, 125.5), inRange(200, Infinity)]);
    const day = 86_400_000;
    const dates = agg({ d: { date_histogram: { field: 'when', fixed_interval: '1d', min_doc_count: 1 } } }).d;
    const byDay = new Map();
    for (const d of matched) byDay.set(Math.floor(d.when / day), (byDay.get(Math.floor(d.when / day)) ?? 0) + 1);
    assert.deepEqual(dates.buckets.map((b) => [b.key / day, b.doc_count]), [...byDay].sort((a, b) => a[0] - b[0]));
    assert.equal(dates.buckets[0].key_as_string, new Date(dates.buckets[0].key).toISOString().replace('.000Z', 'Z'));
    const metrics = agg({
      vc: { value_count: { field: 'n' } },
      mn: { min: { field: 'n', missing: -10000 } },
      mx: { max: { field: 'x' } },
    });
    const allNs = matched.flatMap((d) => d.ns);
    assert.equal(metrics.vc.value, allNs.length);
    assert.equal(metrics.mn.value, count(matched, (d) => d.ns.length === 0) ? -10000 : Math.min(...allNs));
    assert.equal(metrics.mx.value, Math.max(...matched.flatMap((d) => d.xs)));

    // Nested buckets: terms inside ranges, counted per (range, tag).
    const nested = agg({ r: { range: { field: 'n', ranges: [{ to: 0 }, { from: 0 }] },
      aggs: { t: { terms: { field: 'tag', size: 100 } }, e: { extended_stats: { field: 'x' } } } } }).r;
    nested.buckets.forEach((b, i) => {
      const inside = matched.filter((d) => d.ns.some((n) => (i === 0 ? n < 0 : n >= 0)));
      assert.equal(b.doc_count, inside.length);
      const tags = new Map();
      for (const d of inside) for (const t of uniq(d.tags)) tags.set(t, (tags.get(t) ?? 0) + 1);
      assert.deepEqual(Object.fromEntries(b.t.buckets.map((x) => [x.key, x.doc_count])), Object.fromEntries(tags));
      const xs = inside.flatMap((d) => d.xs);
      assert.equal(b.e.count, xs.length);
      assert.equal(b.e.sum_of_squares, xs.reduce((a, v) => a + v * v, 0));
    });

    // Sketches: within their stated error.
    const sk = agg({ c: { cardinality: { field: 'n' } }, ct: { cardinality: { field: 'tag' } }, p: { percentiles: { field: 'n', percents: [10, 50, 90] } } });
    assert.equal(sk.c.value, uniq(allNs).length, 'small sets are exact while sparse');
    assert.equal(sk.ct.value, uniq(matched.flatMap((d) => d.tags)).length);
    const sorted = [...allNs].sort((a, b) => a - b);
    for (const [p, v] of Object.entries(sk.p.values)) {
      const exact = sorted[Math.floor((Number(p) / 100) * (sorted.length - 1))];
      assert.ok(Math.abs(v - exact) <= 0.01 * Math.abs(exact) + 1e-9, `p${p}: ${v} vs ${exact}`);
    }

    // Top hits by a fast field, across segments.
    const hits = agg({ th: { top_hits: { sort: [{ id: 'asc' }], size: 3, from: 1, docvalue_fields: ['i*'] } } }).th.hits;
    const ids = matched.map((d) => d.id).sort((a, b) => a - b).slice(1, 4);
    assert.deepEqual(hits.map((h) => h.sort[0]), ids);
    assert.deepEqual(hits.map((h) => h.docvalue_fields.id[0]), ids);
  }
});

test('results take the documented shapes', () => {
  const { searcher, schema: sch } = corpus(9, 60);
  const all = Query.allQuery();
  const text = searcher.aggregate(all, JSON.stringify({ avg_price: { avg: { field: 'x' } } }));
  assert.equal(typeof text, 'string');
  assert.deepEqual(Object.keys(JSON.parse(text)), ['avg_price']);
  // A plain object is accepted and gives the same text.
  assert.equal(searcher.aggregate(all, { avg_price: { avg: { field: 'x' } } }), text);
  const r = searcher.aggregateObject(all, {
    t: { terms: { field: 'tag' } },
    k: { histogram: { field: 'n', interval: 500, keyed: true } },
    p: { percentiles: { field: 'x', keyed: false, percents: [50] } },
    e: { extended_stats: { field: 'x', sigma: 1 } },
  });
  assert.ok(r.t.buckets.length <= 10);
  assert.deepEqual(Object.keys(r.t), ['doc_count_error_upper_bound', 'sum_other_doc_count', 'buckets']);
  assert.equal(Array.isArray(r.k.buckets), false);
  assert.deepEqual(Object.keys(r.p.values[0]), ['key', 'value']);
  assert.ok(Math.abs(r.e.std_deviation_bounds.upper - (r.e.avg + r.e.std_deviation)) < 1e-9);
  // Empty buckets are filled up to extended_bounds and stay within hard_bounds.
  const ext = searcher.aggregateObject(all, { h: { histogram: { field: 'n', interval: 1000, extended_bounds: { min: -3000, max: 3500 } } },
    c: { histogram: { field: 'n', interval: 100, hard_bounds: { min: 0, max: 299 } } } });
  assert.deepEqual(ext.h.buckets.map((b) => b.key), [-3000, -2000, -1000, 0, 1000, 2000, 3000]);
  assert.ok(ext.c.buckets.every((b) => b.key >= 0 && b.key <= 200));
  // No values: null.
  const none = searcher.aggregateObject(Query.termQuery(sch, 'body', 'nothing'),
    { a: { avg: { field: 'x' } }, s: { stats: { field: 'x' } } });
  assert.deepEqual(none, { a: { value: null }, s: { count: 0, min: null, max: null, avg: null, sum: 0 } });
});

test('invalid requests fail with their messages', () => {
  const { searcher } = corpus(5, 40);
  const all = Query.allQuery();
  const bad = (req, code, message) => throwsWith(() => searcher.aggregate(all, req), code, message);
  bad('{not json', 'InvalidArg', /^Invalid aggregation JSON: /);
  bad({ a: { avg: { field: 'x' }, sum: { field: 'x' } } }, 'InvalidArg', /^Invalid aggregation JSON: expected exactly one/);
  bad({ a: { nope: {} } }, 'InvalidArg', /^Invalid aggregation JSON: unknown variant `nope`/);
  const cases = [
    [{ h: { histogram: { field: 'n', interval: 0 } } }, 'InvalidRequest: interval must be a positive value'],
    [{ r: { range: { field: 'n', ranges: [{ from: 0, to: 10 }, { from: 5, to: 20 }] } } },
      'InvalidRequest: Overlapping ranges not supported range 0..10, range+1 5..20'],
    [{ r: { range: { field: 'n', ranges: [{ from: 10, to: 5 }] } } }, 'InvalidRequest: range from must not be above to: 10..5'],
    [{ p: { percentiles: { field: 'n', percents: [150] } } }, 'InvalidRequest: All percentiles have to be between 0.0 and 100.0'],
    [{ d: { date_histogram: { field: 'when', interval: '1d' } } },
      'InvalidRequest: `interval` parameter "1d" in date histogram is unsupported, only `fixed_interval` is supported'],
    [{ d: { date_histogram: { field: 'when', fixed_interval: '1w' } } }, /^Date histogram parse error: /],
    [{ d: { date_histogram: { field: 'when' } } }, 'InvalidRequest: fixed_interval in date histogram is missing'],
    [{ h: { histogram: { field: 'n', interval: 1, min_doc_count: 0, extended_bounds: { min: 0, max: 1 } } } },
      'InvalidRequest: Cannot set min_doc_count and extended_bounds at the same time'],
    [{ a: { avg: { field: 'body' } } }, 'InvalidRequest: Field body is not configured as fast field'],
    [{ a: { avg: { field: 'nope' } } }, 'InvalidRequest: field nope not found'],
    [{ a: { avg: { field: 'n', missing: 'x' } } }, 'InvalidRequest: Missing value "x" for field n is not supported for column type I64'],
    [{ t: { top_hits: { _source: true } } },
      'InvalidRequest: The `_source` parameter is not supported, only `docvalue_fields` is supported in `top_hits` aggregation'],
    [{ t: { top_hits: { sort: [{ n: 'asc', x: 'desc' }] } } }, /^InvalidRequest: Expected exactly one key-value pair in sort parameter of top_hits, found /],
    [{ t: { top_hits: { docvalue_fields: ['.*'] } } }, "InvalidRequest: No fields matched the glob '.*' in docvalue_fields"],
    // Mended: tiny intervals and wide bounds are refused before allocating.
    [{ h: { histogram: { field: 'n', interval: 1e-15 } } }, /^InvalidRequest: histogram `h` with interval 1e-15 gives bucket positions out of range$/],
    [{ h: { histogram: { field: 'x', interval: 0.001 } } }, /^Aborting aggregation because bucket limit was exceeded\. Limit: 65000, Current: /],
    [{ h: { histogram: { field: 'n', interval: 1, extended_bounds: { min: 0, max: 1e15 } } } },
      /^Aborting aggregation because bucket limit was exceeded\. Limit: 65000, Current: 1\d{15}$/],
  ];
  for (const [req, message] of cases) bad(req, 'GenericFailure', message);
});

test('the bucket limit counts the buckets a request keeps, not those its segments see', () => {
  const sch = new SchemaBuilder().addUnsignedField('v', { fast: true }).build();
  function* values() {
    for (let i = 0; i < 70000; i++) {
      const d = new Document();
      d.addUnsigned('v', i);
      yield d;
    }
  }
  const { index } = indexDocuments(sch, values(), { heap: 50_000_000 });
  // 70000 distinct values, a result of 100 buckets: it holds.
  const top = index.searcher().aggregateObject(Query.allQuery(), { t: { terms: { field: 'v', size: 100 } } });
  assert.equal(top.t.buckets.length, 100);
  assert.equal(top.t.sum_other_doc_count, 69900);
  // A request keeping more than 65000 buckets still fails.
  throwsWith(() => index.searcher().aggregate(Query.allQuery(), { t: { terms: { field: 'v', size: 70000 } } }),
    'GenericFailure', /^Aborting aggregation because bucket limit was exceeded\. Limit: 65000, Current: 65001$/);
  // top_hits asking for a huge list reserves nothing up front.
  const r = index.searcher().aggregateObject(Query.allQuery(), { t: { top_hits: { size: 2 ** 53, from: 2 ** 53, sort: [{ v: 'desc' }] } } });
  assert.equal(r.t.hits.length, 0);
});

test('a size-5 facet over 100,000 distinct values holds as the index grows over many segments', () => {
  const sch = new SchemaBuilder().addTextField('tag', { tokenizerName: 'raw', fast: true }).build();
  function* tags() {
    for (let i = 0; i < 100_000; i++) {
      const d = new Document();
      d.addText('tag', `v${i}`);
      if (i % 10 === 0) d.addText('tag', `top${(i / 10) % 5}`);
      yield d;
    }
  }
  // Seven segments, below the merge policy's eight.
  const commitAfter = Array.from({ length: 6 }, (_, k) => 15_000 * (k + 1) - 1);
  const { searcher } = indexDocuments(sch, tags(), { heap: 50_000_000, commitAfter });
  assert.equal(searcher.numSegments, 7);
  const r = searcher.aggregateObject(Query.allQuery(), { t: { terms: { field: 'tag', size: 5 } } });
  assert.deepEqual(r.t.buckets.map((b) => [b.key, b.doc_count]), [0, 1, 2, 3, 4].map((k) => [`top${k}`, 2000]));
});

test('aggregate and its twins take the memory and bucket limits', async () => {
  const { searcher } = corpus(11, 200);
  const all = Query.allQuery();
  const req = { t: { terms: { field: 'n', size: 5 } } };
  throwsWith(() => searcher.aggregate(all, req, { bucketLimit: 3 }), 'GenericFailure',
    /^Aborting aggregation because bucket limit was exceeded\. Limit: 3, Current: 4$/);
  throwsWith(() => searcher.aggregateObject(all, req, { memoryLimit: 100n }), 'GenericFailure',
    /^Aborting aggregation because memory limit was exceeded\. Limit: 100, Current: \d+$/);
  await assert.rejects(searcher.aggregateAsync(all, req, { bucketLimit: 3 }), /Limit: 3, Current: 4$/);
  await assert.rejects(searcher.aggregateObjectAsync(all, req, { memoryLimit: 100 }), /memory limit was exceeded\. Limit: 100,/);
  // Defaults when left out, or given as undefined.
  const plain = searcher.aggregate(all, req);
  assert.equal(searcher.aggregate(all, req, {}), plain);
  assert.equal(searcher.aggregate(all, req, undefined), plain);
  assert.equal(searcher.aggregate(all, req, { bucketLimit: undefined, memoryLimit: 500_000_000 }), plain);
  assert.equal(await searcher.aggregateAsync(all, req, { bucketLimit: 1000 }), plain);
  for (const bad of [{ bucketLimit: -1 }, { bucketLimit: 1.5 }, { memoryLimit: NaN }, { memoryLimit: '5' }, 5, 'x']) {
    assert.throws(() => searcher.aggregate(all, req, bad), (e) => ['InvalidArg', 'NumberExpected'].includes(e.code),
      JSON.stringify(bad));
  }
});

test('aggregations read JSON paths and IP fields', () => {
  const sch = new SchemaBuilder()
    .addJsonField('attrs', { fast: true, tokenizerName: 'raw' })
    .addIpAddrField('ip', { fast: true })
    .build();
  const rows = [
    [{ score: 1, color: 'red' }, '10.0.0.1'], [{ score: 2.5, color: 'blue' }, '10.0.0.2'], [{ color: 'red' }, null],
    [{ score: 1 }, '10.0.0.1'], [{ score: 4, color: ['red', 'blue'] }, '::1'],
  ];
  const docs = rows.map(([attrs, ip]) => {
    const d = new Document();
    d.addJson('attrs', attrs);
    if (ip) d.addIpAddr('ip', ip);
    return d;
  });
  const { index } = indexDocuments(sch, docs, { commitAfter: [1] });
  const r = index.searcher().aggregateObject(Query.allQuery(), {
    colors: { terms: { field: 'attrs.color' }, aggs: { s: { sum: { field: 'attrs.score', missing: 10 } } } },
    scores: { terms: { field: 'attrs.score', missing: 1 } },
    stats: { stats: { field: 'attrs.score' } },
    ips: { terms: { field: 'ip', missing: '10.0.0.9', order: { _key: 'asc' } } },
    ipCount: { cardinality: { field: 'ip' } },
    top: { top_hits: { size: 1, docvalue_fields: ['attrs.*', 'ip'], sort: [{ 'attrs.score': 'desc' }] } },
  });
  assert.deepEqual(r.colors.buckets.map((b) => [b.key, b.doc_count, b.s.value]), [['red', 3, 15], ['blue', 2, 6.5]]);
  assert.deepEqual(r.scores.buckets.map((b) => [b.key, b.doc_count]), [[1, 3], [2.5, 1], [4, 1]]);
  assert.deepEqual([r.stats.count, r.stats.sum, r.stats.min, r.stats.max], [4, 8.5, 1, 4]);
  assert.deepEqual(r.ips.buckets.map((b) => [b.key, b.doc_count]), [['::1', 1], ['10.0.0.1', 2], ['10.0.0.2', 1], ['10.0.0.9', 1]]);
  assert.equal(r.ipCount.value, 3);
  const hit = r.top.hits[0];
  assert.deepEqual(hit.sort, [4]);
  assert.deepEqual(hit.docvalue_fields['attrs.score'], [4]);
  assert.deepEqual(hit.docvalue_fields.ip, ['::1']);
  assert.ok(!Object.keys(hit.docvalue_fields).some((k) => k.includes('\u0001')), Object.keys(hit.docvalue_fields).join());
  // Every fast column, JSON paths shown as written.
  const star = index.searcher().aggregateObject(Query.allQuery(), { top: { top_hits: { size: 5, docvalue_fields: ['*'] } } });
  const names = new Set(star.top.hits.flatMap((h) => Object.keys(h.docvalue_fields)));
  assert.deepEqual([...names].sort(), ['attrs.color', 'attrs.score', 'ip']);
});

test('a sum beyond the double range is "Infinity", not null', () => {
  const sch = new SchemaBuilder().addFloatField('x', { fast: true }).addFloatField('y', { fast: true }).build();
  const docs = [1.79e308, 1.79e308].map((x) => {
    const d = new Document();
    d.addFloat('x', x);
    return d;
  });
  const { index } = indexDocuments(sch, docs);
  const r = index.searcher().aggregateObject(Query.allQuery(), {
    s: { stats: { field: 'x' } }, sum: { sum: { field: 'x' } },
  });
  assert.equal(r.s.sum, 'Infinity');
  assert.equal(r.s.avg, 1.79e308);
  assert.equal(r.sum.value, 'Infinity');
  assert.equal(Number(r.sum.value), Infinity);
  // No values: null.
  const empty = index.searcher().aggregateObject(Query.allQuery(), { sum: { sum: { field: 'y' } }, s: { stats: { field: 'y' } } });
  assert.equal(empty.sum.value, null);
  assert.equal(empty.s.avg, null);
});
