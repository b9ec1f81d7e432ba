'use strict';
// Searcher.page / pageAsync against the separate calls they stand for, the
// options form of search, hits' sortValue, and SnippetGenerator's async
// snippets.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Index, SchemaBuilder, Document, Order, Snippet, SnippetGenerator } = require('../lib');
const { indexDocuments } = require('./helpers');

const WORDS = ['sea', 'salt', 'wind', 'ship', 'harbour', 'storm', 'gull', 'tide', 'rope', 'sail'];

// Two segments, so that merging hits and aggregation buckets across
// segments is part of what is compared.
function corpus() {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body', { stored: true })
    .addTextField('tag', { stored: true, fast: true, tokenizerName: 'raw' })
    .addIntegerField('rank', { stored: true, fast: true, indexed: true })
    .build();
  const docs = Array.from({ length: 60 }, (_, i) => ({
    title: `${WORDS[i % WORDS.length]} log ${i}`,
    body: Array.from({ length: 40 + (i % 7) * 9 }, (_, k) => WORDS[(i * 3 + k * k) % WORDS.length]).join(' '),
    tag: `t${i % 4}`,
    rank: (i * 37) % 23 - 11,
  }));
  const { index, searcher } = indexDocuments(schema, docs, { commitAfter: [29] });
  assert.equal(searcher.numSegments, 2);
  return { schema, index, searcher };
}

const snippetView = (s) => ({ fragment: s.fragment(), highlighted: s.highlighted(), html: s.toHtml() });

// The page as the separate calls build it.
function separately(searcher, schema, query, options) {
  const { limit, offset, orderBy, order, count, fields, snippets = {}, aggs } = options;
  const result = searcher.search(query, limit, count, orderBy, offset, order);
  const docs = searcher.docs(result.hits.map((h) => h.docAddress));
  const generators = Object.entries(snippets).map(([field, maxChars]) => {
    const g = SnippetGenerator.create(searcher, query, schema, field);
    g.setMaxNumChars(maxChars);
    return [field, g];
  });
  return {
    hits: result.hits.map((h, i) => {
      const all = docs[i].toDict();
      const doc = fields ? Object.fromEntries(fields.filter((f) => f in all).map((f) => [f, all[f]])) : all;
      return {
        ...h,
        doc: fields && fields.length === 0 ? undefined : doc,
        snippets: generators.length === 0 ? undefined
          : Object.fromEntries(generators.map(([field, g]) => [field, snippetView(g.snippetFromDoc(docs[i]))])),
      };
    }),
    count: result.count,
    aggs: aggs === undefined ? undefined : searcher.aggregateObject(query, aggs),
  };
}

// A page with its objects reduced to comparable plain values.
function view(page) {
  return {
    hits: page.hits.map((h) => ({
      ...h,
      doc: h.doc === undefined ? undefined : h.doc.toDict(),
      snippets: h.snippets === undefined ? undefined
        : Object.fromEntries(Object.entries(h.snippets).map(([f, s]) => [f, snippetView(s)])),
    })),
    count: page.count,
    aggs: page.aggs,
  };
}

const AGGS = {
  tags: { terms: { field: 'tag', size: 3 } },
  ranks: { stats: { field: 'rank' } },
};

test('a page equals the separate calls: hits, scores, documents, snippets, count, aggregations', async () => {
  const { schema, index, searcher } = corpus();
  const cases = [
    { text: 'sea storm', options: { limit: 5, fields: ['title', 'rank'], snippets: { body: 60, title: 20 }, aggs: AGGS } },
    { text: 'gull', options: { limit: 4, offset: 3, snippets: { body: 40 } } },
    { text: 'tide OR rope', options: { orderBy: 'rank', order: Order.Asc, limit: 7, fields: ['tag'], aggs: JSON.stringify(AGGS) } },
    { text: 'sail', options: { orderBy: 'rank', count: false, fields: [], snippets: { body: 150 } } },
    { text: 'harbour', options: {} },
    { text: 'nothingmatches', options: { snippets: { body: 30 }, aggs: AGGS } },
  ];
  for (const { text, options } of cases) {
    const query = index.parseQuery(text, ['title', 'body']);
    const expected = separately(searcher, schema, query, options);
    assert.ok(text === 'nothingmatches' || expected.hits.length > 0, text);
    const withDefaults = { ...options, defaultFields: ['title', 'body'] };
    assert.deepStrictEqual(view(searcher.page(query, options)), expected, text);
    assert.deepStrictEqual(view(await searcher.pageAsync(query, options)), expected, text);
    // A query text is parsed as Index.parseQuery parses it.
    assert.deepStrictEqual(view(searcher.page(text, withDefaults)), expected, text);
    assert.deepStrictEqual(view(await searcher.pageAsync(text, withDefaults)), expected, text);
  }
  // Without defaultFields a text searches every indexed field, as parseQuery
  // does (here the integer field refuses a word).
  const fails = (e) => { assert.throws(() => index.parseQuery('t2'), { message: e.message }); return true; };
  assert.throws(() => searcher.page('t2', { fields: ['tag'] }), fails);
  assert.deepStrictEqual(view(searcher.page('tag:t2 AND rank:3', { fields: ['tag'] })),
    separately(searcher, schema, index.parseQuery('tag:t2 AND rank:3'), { fields: ['tag'] }));
  // Without options: ten hits by score, every stored field, the count.
  const plain = searcher.page(index.parseQuery('sea', ['body']), { defaultFields: ['body'] });
  assert.equal(plain.hits.length, 10);
  assert.deepStrictEqual(Object.keys(plain.hits[0].doc.toDict()).sort(), ['body', 'rank', 'tag', 'title']);
  assert.equal(typeof plain.count, 'number');
  assert.ok(!('aggs' in plain) && !('snippets' in plain.hits[0]));
});

test('page refuses bad arguments: the call throws, the async one rejects', async () => {
  const { index, searcher } = corpus();
  const query = index.parseQuery('sea', ['body']);
  const cases = [
    [query, { fields: ['nope'] }, 'InvalidArg', 'Field `nope` is not defined in the schema.'],
    [query, { snippets: { nope: 10 } }, 'InvalidArg', 'Field `nope` is not defined in the schema.'],
    [query, { snippets: { body: -1 } }, 'InvalidArg', /maxChars/],
    [query, { limit: 0 }, 'InvalidArg', 'Limit must be strictly greater than 0.'],
    [query, { order: 7 }, 'InvalidArg', /enum `Order`/],
    [query, { aggs: '{not json' }, 'InvalidArg', /^Invalid aggregation JSON: /],
    [query, { orderBy: 'body' }, 'GenericFailure', /Fast field not available/],
    [query, { snippets: { rank: 10 } }, 'GenericFailure', /./],
    [query, { limt: 3 }, 'InvalidArg', /^Unknown option `limt` of Searcher\.page/],
    ['sea AND (', { defaultFields: ['body'] }, 'GenericFailure', /Syntax Error/],
    ['sea', { defaultFields: ['nope'] }, 'InvalidArg', 'Field `nope` is not defined in the schema.'],
    [42, {}, 'InvalidArg', /Failed to recover `Query` type/],
  ];
  for (const [q, options, code, message] of cases) {
    const check = (e) => {
      assert.equal(e.code, code, JSON.stringify(options));
      if (message instanceof RegExp) assert.match(e.message, message);
      else assert.equal(e.message, message);
      return true;
    };
    assert.throws(() => searcher.page(q, options), check);
    await assert.rejects(searcher.pageAsync(q, options), check);
  }
});

test('search takes an options object as well as positional arguments', async () => {
  const { index, searcher } = corpus();
  const query = index.parseQuery('sea OR gull', ['body']);
  const cases = [
    [{ limit: 4 }, [4]],
    [{ limit: 3, offset: 2, count: false }, [3, false, undefined, 2]],
    [{ orderBy: 'rank', order: Order.Asc, limit: 6 }, [6, undefined, 'rank', undefined, Order.Asc]],
    [{}, []],
  ];
  for (const [options, args] of cases) {
    const expected = searcher.search(query, ...args);
    assert.deepStrictEqual(searcher.search(query, options), expected);
    assert.deepStrictEqual(await searcher.searchAsync(query, options), expected);
  }
  assert.throws(() => searcher.search(query, { orderby: 'rank' }),
    { code: 'InvalidArg', message: /^Unknown option `orderby` of Searcher\.search/ });
  await assert.rejects(searcher.searchAsync(query, { ofset: 1 }), { code: 'InvalidArg' });
});

test('a field-ordered hit keeps order and adds sortValue, the decoded value', async () => {
  const schema = new SchemaBuilder()
    .addTextField('body')
    .addIntegerField('i', { fast: true })
    .addUnsignedField('u', { fast: true })
    .addFloatField('f', { fast: true })
    .addDateField('d', { fast: true })
    .addTextField('s', { fast: true, tokenizerName: 'raw' })
    .addBooleanField('b', { fast: true })
    .build();
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  const rows = [
    { i: -5, u: 3, f: -2.5, d: Date.UTC(1969, 11, 31, 12), s: 'pear', b: true },
    { i: 7, u: 18446744073709551614n, f: 0.25, d: Date.UTC(2024, 1, 29), s: 'apple', b: false },
    { i: -9007199254740993n, u: 9007199254740993n, f: -1e300, d: 0, s: 'zebra', b: true },
    { i: 9223372036854775807n, u: 1, f: 1e300, d: Date.UTC(2000, 0, 1, 0, 0, 1), s: 'mango', b: false },
    {},
  ];
  rows.forEach((row, n) => {
    const doc = new Document();
    doc.addText('body', 'x');
    if ('i' in row) {
      doc.addInteger('i', row.i);
      doc.addUnsigned('u', row.u);
      doc.addFloat('f', row.f);
      doc.addDate('d', row.d);
      doc.addText('s', row.s);
      doc.addBoolean('b', row.b);
    }
    writer.addDocument(doc);
    if (n === 1) writer.commit(); // string ordinals of two dictionaries
  });
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const query = index.parseQuery('x', ['body']);
  // (No value equals what a missing one reads as: 0 descending, the largest
  // ascending; such ties would order by address.)
  const expected = {
    i: [-9007199254740993n, -5, 7, 9223372036854775807n],
    u: [1, 3, 9007199254740993n, 18446744073709551614n],
    f: [-1e300, -2.5, 0.25, 1e300],
    d: [new Date(Date.UTC(1969, 11, 31, 12)), new Date(0), new Date(Date.UTC(2000, 0, 1, 0, 0, 1)),
      new Date(Date.UTC(2024, 1, 29))],
    s: ['apple', 'mango', 'pear', 'zebra'],
    b: [false, false, true, true],
  };
  for (const [field, values] of Object.entries(expected)) {
    // A missing boolean reads as false when descending, and ties with it.
    for (const order of field === 'b' ? [Order.Asc] : [Order.Asc, Order.Desc]) {
      const want = order === Order.Asc ? [...values, null] : [...values].reverse().concat([null]);
      const { hits } = searcher.search(query, 10, true, field, 0, order);
      assert.deepStrictEqual(hits.map((h) => h.sortValue), want, `${field} ${order}`);
      const viaAsync = await searcher.searchAsync(query, { orderBy: field, order });
      assert.deepStrictEqual(viaAsync.hits, hits);
      const viaPage = searcher.page(query, { orderBy: field, order, fields: [] });
      assert.deepStrictEqual(viaPage.hits, hits);
      // order stays the column's order-preserving number, as before.
      const orders = hits.map((h) => h.order);
      for (let k = 1; k < 4; k++) {
        if (field !== 's') assert.ok(order === Order.Asc ? orders[k - 1] <= orders[k] : orders[k - 1] >= orders[k]);
      }
    }
  }
  // i64 and date orders are the mapped unsigned values: 7 and -5 differ in
  // sortValue while their orders round to the same double.
  const byI = searcher.search(query, 10, true, 'i', 0, Order.Desc).hits;
  assert.equal(byI[1].sortValue, 7);
  assert.equal(byI[2].sortValue, -5);
  assert.equal(typeof byI[1].order, 'number');
  // Scored hits have no sortValue.
  assert.ok(!('sortValue' in searcher.search(query).hits[0]));
});

test('SnippetGenerator.snippetAsync and snippetsAsync give the snippets snippetFromDoc gives', async () => {
  const { schema, index, searcher } = corpus();
  const query = index.parseQuery('storm gull', ['body']);
  const { hits } = searcher.search(query, 6);
  const docs = searcher.docs(hits.map((h) => h.docAddress));
  const g = SnippetGenerator.create(searcher, query, schema, 'body');
  g.setMaxNumChars(50);
  const expected = docs.map((d) => snippetView(g.snippetFromDoc(d)));
  assert.ok(expected.every((s) => s.highlighted.length > 0));
  const byAddress = await g.snippetsAsync(hits.map((h) => h.docAddress));
  const byDocument = await g.snippetsAsync(docs);
  const mixed = await g.snippetsAsync([docs[0], hits[1].docAddress]);
  assert.ok(byAddress.every((s) => s instanceof Snippet));
  assert.deepStrictEqual(byAddress.map(snippetView), expected);
  assert.deepStrictEqual(byDocument.map(snippetView), expected);
  assert.deepStrictEqual(mixed.map(snippetView), expected.slice(0, 2));
  assert.deepStrictEqual(snippetView(await g.snippetAsync(docs[2])), expected[2]);
  assert.deepStrictEqual(snippetView(await g.snippetAsync(hits[3].docAddress)), expected[3]);
  // A pending call keeps the settings it started with.
  const pending = g.snippetAsync(docs[0]);
  g.setMaxNumChars(10);
  assert.deepStrictEqual(snippetView(await pending), expected[0]);
  assert.deepStrictEqual(await g.snippetsAsync([]), []);
  await assert.rejects(g.snippetAsync({ segmentOrd: 9, doc: 0 }), { code: 'GenericFailure' });
  await assert.rejects(g.snippetsAsync('nope'), { code: 'ArrayExpected' });
});
