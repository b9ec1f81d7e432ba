'use strict';
// Fuzzy, regular-expression, range and term-set queries from JavaScript, and
// the exact 64-bit integer conversions of unsigned and signed values.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Index, SchemaBuilder, Document, Query, FieldType } = require('../lib');
const { indexDocuments } = require('./helpers');

function throwsWith(fn, code, message) {
  assert.throws(fn, (e) => {
    assert.equal(e.code, code);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    return true;
  });
}


function words() {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('tag', { stored: true, tokenizerName: 'raw', fast: true })
    .addIntegerField('year', { stored: true, fast: true, indexed: true })
    .addUnsignedField('count', { stored: true, indexed: true })
    .addUnsignedField('plain', { stored: true })
    .addIpAddrField('ip', { stored: true, fast: true })
    .addJsonField('attrs', { stored: true })
    .build();
  const docs = [
    { title: 'hello', tag: 'b', year: 1989, ip: '10.0.0.1' },
    { title: 'help', tag: 'c', year: 1990, ip: '10.0.0.9' },
    { title: 'helo', tag: 'e', year: 1999, ip: '::1' },
    { title: 'helios', tag: 'a', year: 2000 },
    { title: 'hlelo', year: -5 },
    { title: 'nothing' },
  ];
  const { index, searcher } = indexDocuments(schema, docs);
  const titles = (q) => searcher.search(q, 10).hits.map((h) => searcher.doc(h.docAddress).getFirst('title')).sort();
  const scores = (q) => searcher.search(q, 10).hits.map((h) => h.score);
  return { schema, index, searcher, titles, scores };
}

test('fuzzyTermQuery: distances, transpositions, prefix, constant scores', () => {
  const { schema, titles, scores } = words();
  assert.deepEqual(titles(Query.fuzzyTermQuery(schema, 'title', 'helo')), ['hello', 'helo', 'help', 'hlelo']);
  assert.deepEqual(titles(Query.fuzzyTermQuery(schema, 'title', 'helo', 0)), ['helo']);
  assert.deepEqual(titles(Query.fuzzyTermQuery(schema, 'title', 'hello', 1, false)), ['hello', 'helo']);
  assert.deepEqual(titles(Query.fuzzyTermQuery(schema, 'title', 'hello', 1, true)), ['hello', 'helo', 'hlelo']);
  assert.deepEqual(titles(Query.fuzzyTermQuery(schema, 'title', 'helo', 1, true, true)),
    ['helios', 'hello', 'helo', 'help', 'hlelo']);
  assert.deepEqual(new Set(scores(Query.fuzzyTermQuery(schema, 'title', 'helo'))), new Set([1]));
  throwsWith(() => Query.fuzzyTermQuery(schema, 'title', 'helo', 3), 'GenericFailure',
    "An invalid argument was passed: 'Levenshtein distance of 3 is not allowed. Choose a value less than 3'");
  for (const field of ['year', 'count', 'ip']) {
    throwsWith(() => Query.fuzzyTermQuery(schema, field, '1990'), 'GenericFailure',
      "An invalid argument was passed: 'The fuzzy term query requires a string term.'");
  }
  throwsWith(() => Query.fuzzyTermQuery(schema, 'nope', 'x'), 'InvalidArg', "Field 'nope' is not defined in the schema.");
  assert.match(Query.fuzzyTermQuery(schema, 'title', 'helo').toString(), /^Query\(FuzzyTermQuery \{/);
});

test('regexQuery matches whole terms; refused constructs name the regex error', () => {
  const { schema, titles, scores, searcher } = words();
  assert.deepEqual(titles(Query.regexQuery(schema, 'title', 'hel+o')), ['hello', 'helo']);
  assert.deepEqual(titles(Query.regexQuery(schema, 'title', 'h.l.*s')), ['helios']);
  assert.deepEqual(titles(Query.regexQuery(schema, 'title', '(?i)HEL[a-z]')), ['helo', 'help']);
  assert.deepEqual(new Set(scores(Query.regexQuery(schema, 'title', 'h.*'))), new Set([1]));
  const cases = [
    ['a+?', "Lazy reptition operators such as '+?' are not allowed."],
    ['\\bx', 'Word boundary operators are not allowed.'],
    ['^x', 'Empty match operators are not allowed (hopefully temporary).'],
    ['(?-u:\\xff)', 'Byte literals are not allowed.'],
    ['(a{1000}){1000}', 'Compiled regex exceeds size limit of 10485760 bytes'],
    ['(x', 'regex parse error at offset 2: unclosed group'],
    ['('.repeat(251) + ')'.repeat(251), 'regex parse error at offset 251: nesting limit of 250 exceeded'],
  ];
  for (const [pattern, message] of cases) {
    throwsWith(() => Query.regexQuery(schema, 'title', pattern), 'GenericFailure',
      `An invalid argument was passed: 'RegexQueryError: ${message}'`);
  }
  // The states cap of the lazily built automaton, reached during the walk.
  const big = [];
  for (let i = 0; i < 3000; i++) big.push({ title: (i * 2654435761 % 2 ** 32).toString(2).replace(/0/g, 'a').replace(/1/g, 'b') });
  const b = indexDocuments(schema, big);
  throwsWith(() => b.searcher.search(Query.regexQuery(schema, 'title', '[ab]*a[ab]{14}'), 10), 'GenericFailure',
    "An invalid argument was passed: 'RegexQueryError: Compiled regex exceeds size limit of 10000 states'");
  assert.ok(searcher);
});

test('rangeQuery over fast fields, term fallback, open bounds and refusals', () => {
  const { schema, titles } = words();
  const years = (lo, hi, il, iu) => titles(Query.rangeQuery(schema, 'year', FieldType.I64, lo, hi, il, iu));
  assert.deepEqual(years(1990, 2000, true, false), ['helo', 'help']);
  assert.deepEqual(years(1990, 2000), ['helios', 'helo', 'help']);
  assert.deepEqual(years(null, 1990), ['hello', 'help', 'hlelo']);
  assert.deepEqual(years(1999, undefined), ['helios', 'helo']);
  assert.deepEqual(years(-10n, 0), ['hlelo']);
  // Exclusive ends at the ends of the value range give an empty range, not a wrap.
  assert.deepEqual(years(9223372036854775807n, null, false), []);
  assert.deepEqual(years(null, -9223372036854775808n, true, false), []);
  // IP addresses (fast) and strings (fast, by term ordinals; absent bounds placed between terms).
  assert.deepEqual(titles(Query.rangeQuery(schema, 'ip', FieldType.IpAddr, '10.0.0.0', '10.0.0.5')), ['hello']);
  const unsigned = new SchemaBuilder().addUnsignedField('n', { stored: true, indexed: true }).addTextField('t', { stored: true }).build();
  const u = indexDocuments(unsigned, [{ n: 0, t: 'zero' }, { n: 5, t: 'five' }, { n: 2 ** 40, t: 'big' }]);
  const ut = (q) => u.searcher.search(q, 10).hits.map((h) => u.searcher.doc(h.docAddress).getFirst('t')).sort();
  // Not fast: the term dictionary between the bounds.
  assert.deepEqual(ut(Query.rangeQuery(unsigned, 'n', FieldType.U64, 1, 2 ** 40)), ['big', 'five']);
  assert.deepEqual(ut(Query.rangeQuery(unsigned, 'n', FieldType.U64, null, 0, true, false)), []);
  assert.deepEqual(ut(Query.rangeQuery(unsigned, 'n', FieldType.U64, 18446744073709551615n, null, false)), []);

  throwsWith(() => Query.rangeQuery(schema, 'title', FieldType.Str, 'a', 'b'), 'InvalidArg',
    'Text fields are not supported for range queries.');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.Bool, 1, 2), 'InvalidArg',
    'Boolean fields are not supported for range queries.');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.Facet, 1, 2), 'InvalidArg',
    'Facet fields are not supported for range queries.');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.Bytes, 1, 2), 'InvalidArg',
    'Bytes fields are not supported for range queries.');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.JsonObject, 1, 2), 'InvalidArg',
    'Json fields are not supported for range queries.');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.U64, 1990, 2000), 'InvalidArg',
    "Field type mismatch: field 'year' is type I64, but got U64");
  throwsWith(() => Query.rangeQuery(schema, 'year', 42, 1, 2), 'InvalidArg',
    'value `42` does not match any variant of enum `FieldType`');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.I64, null, null), 'InvalidArg',
    'At least one bound must be set');
  throwsWith(() => Query.rangeQuery(schema, 'year', FieldType.I64, 1.5, 2), 'InvalidArg', 'Expected an integer, got 1.5');
  // Neither fast nor indexed: a schema error naming the field, not an empty result.
  const { searcher } = words();
  throwsWith(() => searcher.search(Query.rangeQuery(schema, 'plain', FieldType.U64, 1, 2), 10), 'GenericFailure',
    "Schema error: 'Field \"plain\" is neither fast nor indexed.'");
});

test('termSetQuery matches any of its terms with one score', () => {
  const { schema, titles, scores, searcher } = words();
  assert.deepEqual(titles(Query.termSetQuery(schema, 'title', ['hello', 'helo', 'absent', 'hello'])), ['hello', 'helo']);
  assert.deepEqual(new Set(scores(Query.termSetQuery(schema, 'title', ['hello', 'helo', 'help']))), new Set([1]));
  assert.deepEqual(titles(Query.termSetQuery(schema, 'year', [1990, 2000n])), ['helios', 'help']);
  assert.deepEqual(titles(Query.termSetQuery(schema, 'title', [])), []);
  throwsWith(() => searcher.search(Query.termSetQuery(schema, 'plain', [1]), 10), 'GenericFailure',
    "Schema error: 'Field \"plain\" is not indexed.'");
  throwsWith(() => Query.termSetQuery(schema, 'count', [-1]), 'InvalidArg', 'Expected an unsigned integer, got -1');
  // A term longer than any the index holds (65,530 bytes) matches nothing,
  // without building an automaton of it (16 MB once took 1.5 GB).
  const long = 'h'.repeat(16 * 1024 * 1024);
  assert.deepEqual(titles(Query.termSetQuery(schema, 'title', [long, 'helo'])), ['helo']);
  assert.deepEqual(titles(Query.termSetQuery(schema, 'title', [long])), []);
});

test('unsigned and signed values are exact 64-bit integers everywhere', () => {
  const schema = new SchemaBuilder()
    .addUnsignedField('n', { stored: true, indexed: true })
    .addIntegerField('i', { stored: true, indexed: true })
    .build();
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  const add = (n, i) => {
    const d = new Document();
    d.addUnsigned('n', n);
    d.addInteger('i', i);
    writer.addDocument(d);
  };
  add(705032704, 1);
  add(5000000000, -(2 ** 53 - 1));
  add(18446744073709551615n, -9223372036854775808n);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const ns = (q) => searcher.search(q, 10).hits.map((h) => searcher.doc(h.docAddress).getAll('n')[0]);
  assert.deepEqual(ns(Query.termQuery(schema, 'n', 5e9)), [5000000000n]);
  assert.deepEqual(ns(Query.termQuery(schema, 'n', 705032704)), [705032704]);
  assert.deepEqual(ns(Query.termQuery(schema, 'n', 18446744073709551615n)), [18446744073709551615n]);
  assert.deepEqual(ns(Query.termQuery(schema, 'i', -9223372036854775808n)), [18446744073709551615n]);
  assert.deepEqual(ns(Query.termQuery(schema, 'i', -(2 ** 53 - 1))), [5000000000n]);
  assert.equal(searcher.docFreq('n', 5e9), 1);
  assert.equal(searcher.docFreq('n', '705032704'), 1);

  const bad = [
    [() => new Document().addUnsigned('n', -1), 'Expected an unsigned integer, got -1'],
    [() => new Document().addUnsigned('n', 1.5), 'Expected an integer, got 1.5'],
    [() => new Document().addUnsigned('n', NaN), 'Expected an integer, got NaN'],
    [() => new Document().addUnsigned('n', 2 ** 64), 'Integers beyond 2^53 - 1 in magnitude must be given as a BigInt, got 18446744073709552000'],
    [() => new Document().addUnsigned('n', 2n ** 64n), 'The value 18446744073709551616 is outside the unsigned 64-bit range'],
    [() => new Document().addUnsigned('n', -1n), 'Expected an unsigned integer, got -1'],
    [() => new Document().addInteger('i', 2n ** 63n), 'The value 9223372036854775808 is outside the signed 64-bit range'],
    [() => new Document().addInteger('i', 0.5), 'Expected an integer, got 0.5'],
    [() => Query.termQuery(schema, 'n', -3), 'Expected an unsigned integer, got -3'],
    [() => searcher.docFreq('n', 1.25), 'Expected an integer, got 1.25'],
    [() => writer.deleteDocumentsByTerm('n', 5e20), 'Integers beyond 2^53 - 1 in magnitude must be given as a BigInt, got 500000000000000000000'],
  ];
  for (const [fn, message] of bad) throwsWith(fn, 'InvalidArg', message);

  // Deleting by a large unsigned term deletes that document only.
  writer.deleteDocumentsByTerm('n', 5e9);
  writer.commit();
  index.reload();
  const after = index.searcher();
  assert.equal(after.search(Query.allQuery(), 10, true).count, 2);
  assert.equal(after.docFreq('n', 705032704), 1);
});

test('plain objects carry exact 64-bit values through addDocuments and toDict', () => {
  const schema = new SchemaBuilder()
    .addUnsignedField('n', { stored: true, indexed: true })
    .addIntegerField('i', { stored: true, indexed: true })
    .build();
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  writer.addDocuments([
    { n: 2n ** 64n - 1n, i: -(2n ** 63n) },
    { n: 2n ** 53n + 1n, i: 2 ** 53 - 1 },
    { n: 7, i: -7n },
  ]);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const dict = (q) => searcher.search(q, 10).hits.map((h) => searcher.doc(h.docAddress).toDict());
  assert.deepEqual(dict(Query.termQuery(schema, 'n', 2n ** 64n - 1n)), [{ n: [2n ** 64n - 1n], i: [-(2n ** 63n)] }]);
  assert.deepEqual(dict(Query.termQuery(schema, 'n', 2n ** 53n + 1n)), [{ n: [2n ** 53n + 1n], i: [2 ** 53 - 1] }]);
  assert.deepEqual(dict(Query.termQuery(schema, 'i', -7)), [{ n: [7], i: [-7] }]);
  // 2^53 + 1 as a number is already 2^53: refused rather than rounded.
  throwsWith(() => writer.addDocuments([{ n: 2 ** 53 + 1 }]), 'InvalidArg',
    'Document 1: Invalid value for field n: Integers beyond 2^53 - 1 in magnitude must be given as a BigInt, got 9007199254740992');
});

test('term conversions refuse null, undefined and holes where they are given', () => {
  const { schema, index, searcher } = words();
  const writer = index.writer(15_000_000, 1);
  const holes = [];
  holes.length = 10_000_000;
  const refusal = (field, v) => `A term value for field '${field}' must not be ${v}`;
  const cases = [
    [() => Query.termQuery(schema, 'title', null), refusal('title', null)],
    [() => Query.termQuery(schema, 'title'), refusal('title', undefined)],
    [() => Query.termQuery(schema, 'count', null), refusal('count', null)],
    [() => Query.termQuery(schema, 'year', undefined), refusal('year', undefined)],
    [() => Query.termQuery(schema, 'attrs', null), refusal('attrs', null)],
    [() => Query.termSetQuery(schema, 'title', ['hello', null]), refusal('title', null)],
    [() => Query.termSetQuery(schema, 'year', [1990, undefined]), refusal('year', undefined)],
    // eslint-disable-next-line no-sparse-arrays
    [() => Query.termSetQuery(schema, 'title', ['hello', , 'helo']), 'fieldValues has a hole at index 1: sparse arrays are not accepted'],
    // Refused at once, not after walking ten million holes.
    [() => Query.termSetQuery(schema, 'count', holes), 'fieldValues has a hole at index 0: sparse arrays are not accepted'],
    [() => Query.phraseQuery(schema, 'title', ['hello', null]), refusal('title', null)],
    [() => searcher.docFreq('title', null), refusal('title', null)],
    [() => writer.deleteDocumentsByTerm('year', undefined), refusal('year', undefined)],
    // JavaScript's coercion would throw a TypeError without a code.
    [() => Query.termQuery(schema, 'title', Symbol('s')), 'A symbol cannot be converted to a string'],
    [() => Query.termQuery(schema, 'attrs', Symbol('s')), 'A symbol cannot be converted to a string'],
  ];
  for (const [fn, message] of cases) throwsWith(fn, 'InvalidArg', message);
  // The values that were coerced before are still terms when given as such.
  const { titles } = words();
  assert.deepEqual(titles(Query.termSetQuery(schema, 'title', ['hello', 'null', 'undefined'])), ['hello']);
  assert.deepEqual(titles(Query.termQuery(schema, 'year', '1990')), ['help']);
});

test('a JavaScript Date is a date in every path that takes a document, and in terms', () => {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true, tokenizerName: 'raw' })
    .addDateField('d', { stored: true, indexed: true, fast: true })
    .addJsonField('j', { stored: true })
    .build();
  const day = (n) => new Date(Date.UTC(2020, 0, n));
  const doc = new Document();
  doc.addText('title', 'addDate');
  doc.addDate('d', day(1));
  const { index, searcher } = indexDocuments(schema, []);
  const writer = index.writer(15_000_000, 1);
  writer.addDocument(doc);
  writer.addDocument(Document.fromDict({ title: 'fromDict', d: day(2) }, schema));
  writer.addDocument(Document.fromDict({ title: 'untyped', d: day(3) }));
  // Sub-second parts are dropped, as for milliseconds.
  writer.addDocuments([{ title: 'addDocuments', d: [day(4), new Date(day(4).getTime() + 999)] }]);
  writer.addDocuments([{ title: 'json', j: { when: day(5) } }]);
  writer.commit();
  index.reload();
  assert.equal(searcher.numDocs, 0);
  const now = index.searcher();
  const titles = (q) => now.search(q, 10).hits.map((h) => now.doc(h.docAddress).getFirst('title')).sort();
  ['addDate', 'fromDict', 'untyped', 'addDocuments'].forEach((title, i) => {
    assert.deepEqual(titles(Query.termQuery(schema, 'd', day(i + 1))), [title], title);
    // A number in a term counts seconds; a Date is its instant.
    assert.deepEqual(titles(Query.termQuery(schema, 'd', day(i + 1).getTime() / 1000)), [title], title);
  });
  assert.deepEqual(titles(Query.termSetQuery(schema, 'd', [day(1), day(3)])), ['addDate', 'untyped']);
  assert.deepEqual(titles(Query.rangeQuery(schema, 'd', FieldType.Date, day(2), day(4))),
    ['addDocuments', 'fromDict', 'untyped']);
  assert.deepEqual(titles(index.parseQuery('j.when:"2020-01-05T00:00:00Z"', ['title'])), ['json']);
  const stored = now.doc(now.search(Query.termQuery(schema, 'title', 'addDate'), 1).hits[0].docAddress);
  assert.equal(stored.getFirst('d'), day(1).getTime());
  throwsWith(() => Query.termQuery(schema, 'd', new Date(NaN)), 'InvalidArg',
    'Invalid date: the Date is invalid (its time is NaN)');
  throwsWith(() => Query.termQuery(schema, 'd', 1n), 'InvalidArg', 'A BigInt cannot be converted to a number');
});

test('moreLikeThisQuery: characteristic terms of a stored document', () => {
  const schema = new SchemaBuilder()
    .addTextField('body', { stored: true })
    .addUnsignedField('n', { stored: true, indexed: true })
    .build();
  const texts = [
    'apple apple banana banana cherry',
    'apple banana', 'apple', 'banana', 'cherry', 'apple cherry', 'banana apple', 'date',
    'one two three',
  ];
  const { searcher, writer } = indexDocuments(schema, texts.map((body) => ({ body, n: 7 })), { keepWriter: true });
  const bodies = (q) => searcher.search(q, 20).hits.map((h) => searcher.doc(h.docAddress).getFirst('body'));
  const addr = { segmentOrd: 0, doc: 0 };
  // Defaults: min doc frequency 5, min term frequency 2: apple (5 docs, tf 2)
  // qualifies; banana (4 docs) and cherry (tf 1) and n (tf 1) do not.
  assert.deepEqual(bodies(Query.moreLikeThisQuery(addr)).sort(),
    ['apple', 'apple apple banana banana cherry', 'apple banana', 'apple cherry', 'banana apple']);
  // Words that occur once each in the example give no clause: no hits.
  assert.deepEqual(bodies(Query.moreLikeThisQuery({ segmentOrd: 0, doc: 8 }, 1)), []);
  // max_query_terms 1: the single best term, boosted 1.0 x boostFactor.
  // banana (tf 2, 4 docs) beats apple (tf 2, 5 docs) and cherry (tf 1).
  const byDoc = (res) => new Map(res.hits.map((h) => [h.docAddress.doc, h.score]));
  const one = byDoc(searcher.search(Query.moreLikeThisQuery(addr, 1, null, 1, 1, null, null, 3), 20));
  const banana = byDoc(searcher.search(Query.termQuery(schema, 'body', 'banana', 'basic'), 20));
  assert.deepEqual([...one.keys()].sort(), [...banana.keys()].sort());
  for (const [doc, score] of one) assert.ok(Math.abs(score - 3 * banana.get(doc)) < 1e-5, `doc ${doc}`);
  // The boost factor must stay finite as a 32-bit float, as every boost.
  for (const bad of [NaN, Infinity, 1e39]) {
    throwsWith(() => Query.moreLikeThisQuery(addr, 1, null, 1, 1, null, null, bad), 'InvalidArg',
      `\`boostFactor\` must be a finite number within the 32-bit float range, got ${bad}`);
  }
  // Stop words and word lengths filter the words.
  assert.deepEqual(bodies(Query.moreLikeThisQuery(addr, 1, null, 1, 25, 6, null, 1, [])).sort(),
    ['apple apple banana banana cherry', 'apple cherry', 'banana', 'banana apple', 'apple banana', 'cherry'].sort());
  assert.deepEqual(bodies(Query.moreLikeThisQuery(addr, 1, null, 1, 25, null, null, 1, ['apple', 'banana', 'cherry', '7'])), []);
  // Scoring disabled (counting through a delete) is refused.
  throwsWith(() => writer.deleteDocumentsByQuery(Query.moreLikeThisQuery(addr)), 'GenericFailure',
    "An invalid argument was passed: 'MoreLikeThisQuery requires to enable scoring.'");
  // Addresses are checked against the searcher.
  throwsWith(() => searcher.search(Query.moreLikeThisQuery({ segmentOrd: 3, doc: 0 }), 10), 'GenericFailure',
    "An invalid argument was passed: 'segment ordinal 3 is out of range (1 segments)'");
  throwsWith(() => searcher.search(Query.moreLikeThisQuery({ segmentOrd: 0, doc: 99 }), 10), 'GenericFailure',
    "An invalid argument was passed: 'Failed to lookup Doc #99.'");
  assert.match(Query.moreLikeThisQuery(addr).toString(), /^Query\(MoreLikeThisQuery/);
});

test('moreLikeThisQuery: idf stays positive after deletes', () => {
  const schema = new SchemaBuilder().addTextField('body', { stored: true }).addUnsignedField('id', { indexed: true, stored: true }).build();
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  for (let i = 0; i < 10; i++) writer.addDocument(Document.fromDict({ body: 'common common rare', id: i }, schema));
  writer.commit();
  for (let i = 1; i < 10; i++) writer.deleteDocumentsByTerm('id', i);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const res = searcher.search(Query.moreLikeThisQuery({ segmentOrd: 0, doc: 0 }, 1, null, 1), 10);
  assert.equal(res.hits.length, 1);
  for (const h of res.hits) assert.ok(h.score > 0, `score ${h.score}`);
});

test('range and term-set queries agree with brute force over the stored values', () => {
  let seed = 12345;
  const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const schema = new SchemaBuilder()
    .addIntegerField('fi', { stored: true, fast: true })
    .addUnsignedField('fu', { stored: true, fast: true })
    .addFloatField('ff', { stored: true, fast: true })
    .addUnsignedField('tu', { stored: true, indexed: true })
    .addIntegerField('ti', { stored: true, indexed: true })
    .addDateField('fd', { stored: true, fast: true })
    .build();
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  const docs = [];
  for (let i = 0; i < 300; i++) {
    const d = new Document();
    const row = { fi: [], fu: [], ff: [], tu: [], ti: [], fd: [] };
    for (const k of Object.keys(row)) {
      for (let n = rand(3); n > 0; n--) {
        const v = k === 'fi' || k === 'ti' ? rand(41) - 20 : k === 'ff' ? (rand(81) - 40) / 4 : rand(40);
        row[k].push(v);
        if (k === 'fi' || k === 'ti') d.addInteger(k, v);
        else if (k === 'ff') d.addFloat(k, v);
        else if (k === 'fd') d.addDate(k, v * 1000);
        else d.addUnsigned(k, v);
      }
    }
    docs.push(row);
    writer.addDocument(d);
  }
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const kinds = { fi: FieldType.I64, fu: FieldType.U64, ff: FieldType.F64, tu: FieldType.U64, ti: FieldType.I64, fd: FieldType.Date };
  const found = (q) => searcher.search(q, 1000).hits.map((h) => h.docAddress.doc).sort((a, b) => a - b);
  for (let round = 0; round < 200; round++) {
    const field = Object.keys(kinds)[rand(6)];
    const pick = () => (rand(5) === 0 ? null : field === 'ff' ? (rand(81) - 40) / 4 : field === 'fi' || field === 'ti' ? rand(41) - 20 : rand(40));
    const lo = pick();
    const hi = lo === null ? (field === 'ff' ? 1.5 : 7) : pick();
    const il = rand(2) === 0;
    const iu = rand(2) === 0;
    const want = [];
    docs.forEach((row, i) => {
      if (row[field].some((v) => (lo === null || (il ? v >= lo : v > lo)) && (hi === null || (iu ? v <= hi : v < hi)))) want.push(i);
    });
    assert.deepEqual(found(Query.rangeQuery(schema, field, kinds[field], lo, hi, il, iu)), want,
      `${field} ${lo} ${hi} ${il} ${iu}`);
  }
  for (let round = 0; round < 50; round++) {
    const field = rand(2) ? 'tu' : 'ti';
    const values = [];
    for (let n = rand(5); n > 0; n--) values.push(field === 'tu' ? rand(40) : rand(41) - 20);
    const want = [];
    docs.forEach((row, i) => { if (row[field].some((v) => values.includes(v))) want.push(i); });
    assert.deepEqual(found(Query.termSetQuery(schema, field, values)), want, `${field} ${values}`);
  }
});

test('-0 is 0, JSON numbers of mixed kinds and fractional date bounds: ranges agree with brute force', () => {
  const schema = new SchemaBuilder()
    .addFloatField('price', { stored: true, fast: true, indexed: true })
    .addFloatField('plain', { stored: true, indexed: true })
    .addJsonField('attrs', { stored: true, fast: true })
    .addDateField('when', { stored: true, fast: true, indexed: true })
    .addDateField('whenTerms', { stored: true, indexed: true })
    .addUnsignedField('id', { stored: true })
    .build();
  const t = 1_700_000_000;
  // Two segments: the JSON path holds only integers in the first (an integer
  // column) and fractions in the second (a float column).
  const segments = [
    [{ p: -1.5, f: -1, s: t - 1 }, { p: -0, f: 0, s: t }, { p: 0, f: 1, s: t + 1 }, { p: 1, f: 2, s: 0 }, { f: 3, s: -1 }],
    [{ p: -0, f: 0.25, s: t }, { p: 0.25, f: 0.5, s: 1 }, { p: 2, f: 1.5, s: t + 2 }, { f: -0.5 }, { f: -0 }],
  ];
  const index = new Index(schema);
  const writer = index.writer(15_000_000, 1);
  const rows = [];
  for (const seg of segments) {
    for (const row of seg) {
      const d = new Document();
      d.addUnsigned('id', rows.length);
      if (row.p !== undefined) { d.addFloat('price', row.p); d.addFloat('plain', row.p); }
      d.addJson('attrs', { f: row.f });
      if (row.s !== undefined) { d.addDate('when', row.s * 1000); d.addDate('whenTerms', row.s * 1000); }
      writer.addDocument(d);
      rows.push(row);
    }
    writer.commit();
  }
  index.reload();
  const searcher = index.searcher();
  // Documents by their position in `rows`.
  const found = (q) => searcher.search(q, 100).hits
    .map((h) => Number(searcher.doc(h.docAddress).getFirst('id'))).sort((a, b) => a - b);
  const brute = (key, lo, hi, il, iu) => rows.flatMap((row, i) => {
    const v = row[key];
    if (v === undefined) return [];
    const above = lo === null || (il ? v >= lo : v > lo);
    const below = hi === null || (iu ? v <= hi : v < hi);
    return above && below ? [i] : [];
  });
  assert.equal(searcher.numSegments, 2);

  for (const field of ['price', 'plain']) {
    assert.deepEqual(found(index.parseQuery(`${field}:0`)), brute('p', 0, 0, true, true));
    assert.deepEqual(found(index.parseQuery(`${field}:"-0"`)), brute('p', 0, 0, true, true));
    assert.deepEqual(found(index.parseQuery(`${field}:[0 TO 10]`)), brute('p', 0, 10, true, true));
    assert.deepEqual(found(Query.termQuery(schema, field, -0)), brute('p', 0, 0, true, true));
    for (const lo of [null, -1.5, -0, 0, 0.25]) {
      for (const hi of [null, -0, 0, 1]) {
        if (lo === null && hi === null) continue;
        for (const [il, iu] of [[true, true], [true, false], [false, true], [false, false]]) {
          assert.deepEqual(found(Query.rangeQuery(schema, field, FieldType.F64, lo, hi, il, iu)),
            brute('p', lo, hi, il, iu), `${field} ${lo} ${hi} ${il} ${iu}`);
        }
      }
    }
  }

  const bounds = ['-1', '-0.5', '-0', '0', '0.25', '0.5', '1', '1.5', '2', '*'];
  for (const lo of bounds) {
    for (const hi of bounds) {
      if (lo === '*' && hi === '*') continue;
      for (const [open, close, il, iu] of [['[', ']', true, true], ['{', '}', false, false], ['[', '}', true, false]]) {
        const q = `attrs.f:${open}${lo} TO ${hi}${close}`;
        assert.deepEqual(found(index.parseQuery(q)),
          brute('f', lo === '*' ? null : Number(lo), hi === '*' ? null : Number(hi), il, iu), q);
      }
    }
    if (lo === '*') continue;
    for (const [op, il, iu] of [['>', false, false], ['>=', true, false], ['<', false, false], ['<=', false, true]]) {
      const q = `attrs.f:${op}${lo}`;
      const lower = op[0] === '>';
      assert.deepEqual(found(index.parseQuery(q)),
        brute('f', lower ? Number(lo) : null, lower ? null : Number(lo), il, iu), q);
    }
  }

  const iso = (s) => new Date(s * 1000).toISOString();
  for (const field of ['when', 'whenTerms']) {
    for (const lo of [null, -0.5, 0.5, t - 0.5, t, t + 0.5]) {
      for (const hi of [null, 0.5, t, t + 0.5, t + 1.25]) {
        if (lo === null && hi === null) continue;
        for (const [il, iu] of [[true, true], [true, false], [false, true], [false, false]]) {
          const want = brute('s', lo, hi, il, iu);
          assert.deepEqual(found(Query.rangeQuery(schema, field, FieldType.Date, lo, hi, il, iu)), want,
            `${field} ${lo} ${hi} ${il} ${iu}`);
          const q = `${field}:${il ? '[' : '{'}${lo === null ? '*' : iso(lo)} TO ${hi === null ? '*' : iso(hi)}${iu ? ']' : '}'}`;
          assert.deepEqual(found(index.parseQuery(q)), want, q);
        }
      }
    }
  }

  // Aggregations see the one value 0.
  const agg = searcher.aggregateObject(Query.allQuery(), {
    terms: { terms: { field: 'price', order: { _key: 'asc' } } },
    below: { range: { field: 'price', ranges: [{ to: -0 }, { from: -0, to: 0.5 }, { from: 0.5 }] } },
  });
  assert.deepEqual(agg.terms.buckets.map((b) => [b.key, b.doc_count]), [[-1.5, 1], [0, 3], [0.25, 1], [1, 1], [2, 1]]);
  assert.deepEqual(agg.below.buckets.map((b) => b.doc_count), [1, 4, 2]);
});
