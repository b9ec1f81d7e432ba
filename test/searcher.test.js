'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { Index, SchemaBuilder, Document, Query, Order } = require('../lib');
const { indexDocuments } = require('./helpers');

function throwsWith(fn, code, message) {
  assert.throws(fn, (e) => {
    assert.equal(e.code, code);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    return true;
  });
}

// Twelve books over two commits (two segments); rating i * 7 mod 12 gives
// distinct ratings in no particular document order.
function library() {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body')
    .addUnsignedField('rating', { indexed: true, fast: true, stored: true })
    .addIntegerField('year', { fast: true })
    .build();
  const books = Array.from({ length: 12 }, (_, i) => (
    { title: `book ${i}`, rating: (i * 7) % 12, year: 1990 - i, body: 'sea '.repeat(1 + (i % 4)) + 'filler '.repeat(i) }));
  const { index, writer, searcher } = indexDocuments(schema, books, { commitAfter: [5], keepWriter: true });
  return { schema, index, writer, books, searcher };
}

test('search returns ranked hits with scores and a count', () => {
  const { schema, searcher, writer } = library();
  assert.equal(searcher.numDocs, 12);
  assert.equal(searcher.numSegments, 2);
  const all = searcher.search(Query.allQuery());
  assert.equal(all.count, 12);
  assert.equal(all.hits.length, 10);
  for (const hit of all.hits) {
    assert.deepEqual(Object.keys(hit), ['score', 'docAddress']);
    assert.deepEqual(Object.keys(hit.docAddress), ['segmentOrd', 'doc']);
  }
  const sea = searcher.search(Query.termQuery(schema, 'body', 'sea'), 12);
  assert.equal(sea.count, 12);
  const scores = sea.hits.map((h) => h.score);
  assert.deepEqual([...scores].sort((a, b) => b - a), scores, 'best first');
  assert.ok(scores[0] > scores[scores.length - 1]);

  assert.equal('count' in searcher.search(Query.allQuery(), 10, false), false);
  assert.deepEqual(searcher.search(Query.allQuery(), null, null, null, null, null).hits.length, 10);

  // Offset: hits 4 to 6 of the ranking.
  const page = searcher.search(Query.termQuery(schema, 'body', 'sea'), 3, true, undefined, 3);
  assert.deepEqual(page.hits, sea.hits.slice(3, 6));
  assert.equal(page.count, 12);
  writer.waitMergingThreads();
});

test('search ordered by a fast field', () => {
  const { schema, searcher, books, writer } = library();
  const desc = searcher.search(Query.allQuery(), 10, true, 'rating');
  assert.equal(desc.count, 12);
  for (const hit of desc.hits) assert.deepEqual(Object.keys(hit), ['order', 'sortValue', 'docAddress']);
  assert.deepEqual(desc.hits.map((h) => h.order), [11, 10, 9, 8, 7, 6, 5, 4, 3, 2]);
  // The order value is the document's own rating.
  for (const hit of desc.hits) {
    assert.deepEqual(searcher.doc(hit.docAddress).getFirst('rating'), hit.order);
    assert.equal(hit.sortValue, hit.order);
  }
  const asc = searcher.search(Query.allQuery(), 3, false, 'rating', 1, Order.Asc);
  assert.deepEqual(asc.hits.map((h) => h.order), [1, 2, 3]);
  assert.equal('count' in asc, false);

  // A signed field orders by its order-preserving mapping.
  const oldest = searcher.search(Query.allQuery(), 1, true, 'year', 0, Order.Asc).hits[0];
  assert.equal(searcher.doc(oldest.docAddress).getFirst('title'), books[11].title);

  throwsWith(() => searcher.search(Query.allQuery(), 10, true, 'title'), 'GenericFailure',
    "Schema error: 'Fast field not available: 'title''");
  throwsWith(() => searcher.search(Query.allQuery(), 10, true, null, 0, 7), 'InvalidArg',
    'value `7` does not match any variant of enum `Order`');
  // Node-API's int32 conversion reads NaN as 0 and 2^53 as 0, its uint32
  // conversion wraps -1: none of them may become a valid order, limit or offset.
  for (const bad of [NaN, 2 ** 53, 2 ** 32, 0.5, Infinity]) {
    throwsWith(() => searcher.search(Query.allQuery(), 10, true, 'rating', 0, bad), 'InvalidArg',
      `value \`${bad}\` does not match any variant of enum \`Order\``);
  }
  for (const bad of [-1, NaN, 1.5, 2 ** 32]) {
    throwsWith(() => searcher.search(Query.allQuery(), 10, true, null, bad), 'InvalidArg',
      `\`offset\` must be an integer from 0 to 4294967295, got ${bad}`);
    throwsWith(() => searcher.search(Query.allQuery(), bad), 'InvalidArg',
      `\`limit\` must be an integer from 0 to 4294967295, got ${bad}`);
  }
  assert.equal(searcher.search(Query.allQuery(), 2 ** 32 - 1, false, null, 11).hits.length, 1);
  // A limit of 0 returns the count alone; an ordering field is checked all the same.
  const none = searcher.search(Query.allQuery(), 0);
  assert.deepEqual(none.hits, []);
  assert.equal(none.count, searcher.numDocs);
  assert.deepEqual(searcher.search(Query.allQuery(), 0, true, 'rating', 3), { hits: [], count: searcher.numDocs });
  assert.deepEqual(searcher.search(Query.allQuery(), 0, false), { hits: [] });
  throwsWith(() => searcher.search(Query.allQuery(), 0, true, 'title'), 'GenericFailure',
    "Schema error: 'Fast field not available: 'title''");
  throwsWith(() => searcher.search(schema), 'InvalidArg', 'Failed to recover `Query` type from napi value');
  throwsWith(() => searcher.search(Query.allQuery(), 'ten'), 'NumberExpected', /String/);
  writer.waitMergingThreads();
});

test('ordering by a text fast field compares the terms across segments', () => {
  const schema = new SchemaBuilder()
    .addTextField('name', { stored: true, tokenizerName: 'raw', fast: true })
    .addUnsignedField('rank', { fast: true })
    .build();
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  // Each commit is a segment numbering its own terms; the last one has no
  // name and no rank at all, so it writes no column for either.
  for (const batch of [['c', 'a', 'e'], ['d', 'b'], ['f', null]]) {
    for (const name of batch) {
      const doc = new Document();
      if (name !== null) {
        doc.addText('name', name);
        doc.addUnsigned('rank', name.charCodeAt(0));
      }
      writer.addDocument(doc);
    }
    writer.commit();
  }
  const doc = new Document();
  writer.addDocument(doc);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  assert.equal(searcher.numSegments, 4);
  const names = (hits) => hits.map((h) => searcher.doc(h.docAddress).getFirst('name'));
  const all = Query.allQuery();
  assert.deepEqual(names(searcher.search(all, 20, false, 'name', 0, Order.Asc).hits),
    ['a', 'b', 'c', 'd', 'e', 'f', null, null]);
  assert.deepEqual(names(searcher.search(all, 20, false, 'name').hits),
    ['f', 'e', 'd', 'c', 'b', 'a', null, null]);
  assert.deepEqual(names(searcher.search(all, 2, false, 'name', 3, Order.Asc).hits), ['d', 'e']);
  // A segment without the column: its documents are hits without a value.
  assert.deepEqual(names(searcher.search(all, 20, false, 'rank').hits),
    ['f', 'e', 'd', 'c', 'b', 'a', null, null]);
  writer.waitMergingThreads();
});

test('doc returns exactly the stored fields; addresses are checked', () => {
  const { schema, searcher, writer } = library();
  const hit = searcher.search(Query.termQuery(schema, 'title', '7')).hits[0];
  assert.deepEqual(searcher.doc(hit.docAddress).toDict(), { rating: [1], title: ['book 7'] });
  // Each commit made one segment; the first document of each is the first of its commit.
  const firsts = [0, 1].map((segmentOrd) => searcher.doc({ segmentOrd, doc: 0 }).getFirst('title'));
  assert.deepEqual(firsts.sort(), ['book 0', 'book 6']);

  throwsWith(() => searcher.doc({ segmentOrd: 0 }), 'InvalidArg', 'Missing field `doc`');
  throwsWith(() => searcher.doc({ doc: 0 }), 'InvalidArg', 'Missing field `segmentOrd`');
  throwsWith(() => searcher.doc({ segmentOrd: 'x', doc: 0 }), 'NumberExpected', / on DocAddress\.segmentOrd$/);
  throwsWith(() => searcher.doc({ segmentOrd: 0, doc: true }), 'NumberExpected', / on DocAddress\.doc$/);
  // Addresses are exact: nothing wraps or truncates to another document.
  for (const [address, message] of [
    [{ segmentOrd: 0, doc: NaN }, '`DocAddress.doc` must be an integer from 0 to 4294967295, got NaN'],
    [{ segmentOrd: 0, doc: 1.5 }, '`DocAddress.doc` must be an integer from 0 to 4294967295, got 1.5'],
    [{ segmentOrd: -1, doc: 0 }, '`DocAddress.segmentOrd` must be an integer from 0 to 4294967295, got -1'],
    [{ segmentOrd: 0, doc: 2 ** 32 }, '`DocAddress.doc` must be an integer from 0 to 4294967295, got 4294967296'],
  ]) {
    throwsWith(() => searcher.doc(address), 'InvalidArg', message);
  }
  assert.throws(() => searcher.doc({ segmentOrd: 5, doc: 0 }), (e) => e.code === 'GenericFailure');
  assert.throws(() => searcher.doc({ segmentOrd: 0, doc: 1000 }), (e) => e.code === 'GenericFailure');
  writer.waitMergingThreads();
});

// A results page in one call: many documents of unequal sizes over two
// segments, fetched in a random order with repeats, give exactly what one
// doc() call per address gives, in the order asked.
test('docs and docsAsync fetch a list of addresses in its order', async () => {
  const schema = new SchemaBuilder().addTextField('title', { stored: true }).addUnsignedField('n', { stored: true }).build();
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  let seed = 3;
  const rnd = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
  for (let i = 0; i < 3000; i++) {
    writer.addDocuments([{ title: `w${i} `.repeat(i % 50 === 7 ? 400 : 1 + rnd(20)), n: i }]);
    if (i === 1700) writer.commit();
  }
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  assert.equal(searcher.numSegments, 2);
  const addresses = [];
  for (let i = 0; i < 400; i++) {
    addresses.push({ segmentOrd: rnd(2), doc: rnd(1299) });  // both segments hold 1299 or more
  }
  addresses.push(addresses[5], addresses[5]);
  const one = addresses.map((a) => searcher.doc(a).toDict());
  assert.deepEqual(searcher.docs(addresses).map((d) => d.toDict()), one);
  assert.deepEqual((await searcher.docsAsync(addresses)).map((d) => d.toDict()), one);
  assert.deepEqual(searcher.docs([]), []);

  // The first bad address fails the whole call, as doc() would.
  const bad = [addresses[0], { segmentOrd: 0, doc: 5000 }, { segmentOrd: 9, doc: 0 }];
  throwsWith(() => searcher.docs(bad), 'GenericFailure', /Failed to lookup Doc #5000\./);
  await assert.rejects(searcher.docsAsync(bad), /Failed to lookup Doc #5000\./);
  throwsWith(() => searcher.docs({ segmentOrd: 0, doc: 0 }), 'ArrayExpected', 'Given napi value is not an array');
  throwsWith(() => searcher.docs([{ segmentOrd: 0 }]), 'InvalidArg', 'Missing field `doc`');
  await assert.rejects(searcher.docsAsync('x'), (e) => e.code === 'ArrayExpected');
  writer.waitMergingThreads();
});

test('docFreq and numDocs; a searcher keeps its snapshot', () => {
  const { schema, index, searcher, writer } = library();
  assert.equal(searcher.docFreq('body', 'sea'), 12);
  assert.equal(searcher.docFreq('body', 'filler'), 11);
  assert.equal(searcher.docFreq('rating', 0), 1);
  throwsWith(() => searcher.docFreq('nope', 'x'), 'InvalidArg', "Field 'nope' is not defined in the schema.");

  writer.deleteDocumentsByTerm('title', '3');
  writer.addDocument(Document.fromDict({ title: 'book new', body: 'sea' }, schema));
  writer.commit();
  index.reload();
  const after = index.searcher();
  assert.equal(after.numDocs, 12, 'one deleted, one added');
  assert.equal(after.search(Query.termQuery(schema, 'title', '3')).count, 0);
  assert.equal(after.search(Query.allQuery()).count, 12);
  // The earlier searcher still sees its own segments.
  assert.equal(searcher.numDocs, 12);
  assert.equal(searcher.numSegments, 2);
  assert.equal(searcher.search(Query.termQuery(schema, 'title', '3')).count, 1);
  const old = searcher.search(Query.termQuery(schema, 'title', '3')).hits[0];
  assert.equal(searcher.doc(old.docAddress).getFirst('title'), 'book 3');
  writer.waitMergingThreads();
});

// 150 documents over two segments: more hits than the reusable array the
// synchronous search packs into, so both hand-over paths run.
test('every hit comes back exact, whatever the number of hits', async () => {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body')
    .addUnsignedField('rank', { fast: true, stored: true })
    .build();
  const docs = Array.from({ length: 150 }, (_, i) => (
    { title: `t${i}`, body: 'sea '.repeat(1 + (i % 7)) + 'x '.repeat(i % 11), rank: 1000 + ((i * 37) % 150) }));
  const { searcher, writer } = indexDocuments(schema, docs, { commitAfter: [70], keepWriter: true });
  const sea = Query.termQuery(schema, 'body', 'sea');

  for (const limit of [1, 10, 64, 65, 150, 500]) {
    const r = searcher.search(sea, limit);
    assert.equal(r.count, 150);
    assert.equal(r.hits.length, Math.min(limit, 150), `limit ${limit}`);
    for (const hit of r.hits) {
      assert.equal(hit.score, sea.explain(searcher, hit.docAddress).value(), `score of ${JSON.stringify(hit)}`);
    }
    assert.deepEqual(r.hits, searcher.search(sea, 150).hits.slice(0, limit));
    assert.deepEqual(await searcher.searchAsync(sea, limit), r);
  }
  const all = searcher.search(sea, 150).hits;
  assert.equal(new Set(all.map((h) => `${h.docAddress.segmentOrd}/${h.docAddress.doc}`)).size, 150);

  const ordered = searcher.search(Query.allQuery(), 100, false, 'rank', 20, Order.Asc);
  assert.equal('count' in ordered, false);
  assert.deepEqual(ordered.hits.map((h) => h.order), Array.from({ length: 100 }, (_, i) => 1020 + i));
  for (const hit of ordered.hits) assert.equal(searcher.doc(hit.docAddress).getFirst('rank'), hit.order);
  assert.deepEqual(await searcher.searchAsync(Query.allQuery(), 100, false, 'rank', 20, Order.Asc), ordered);

  // A result is the caller's own: later searches leave it as it was.
  const first = searcher.search(sea, 5);
  const copy = structuredClone(first);
  searcher.search(Query.allQuery(), 5, true, 'rank');
  assert.deepEqual(first, copy);
  writer.waitMergingThreads();
});
